// Command lines against the option patterns the process uses, and faulty patterns.

#include "app/ReadArg.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Counts the program name too, which keeps the argument vector bounded.
constexpr std::size_t kMaxArguments = 64;

} // namespace

// The first byte picks a pattern; the rest, split at zero bytes, are the arguments after the
// program name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Byte 0 only picks the pattern. So "\x00-name\0x" gives the words {"daxlogger", "-name", "x"}
    // under pattern 0.
    std::vector<std::string> words{"daxlogger"};
    std::string word;
    // Stops at the cap and drops the bytes left over. Consecutive zero bytes give empty arguments.
    for (std::size_t i = 1; i < size && words.size() < kMaxArguments; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < kMaxArguments)
        words.push_back(word);
    std::vector<char*> argv;
    // These pointers point into the strings of words, so words must stay unchanged while argv is
    // used.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    char* text = nullptr;
    char* text2 = nullptr;
    unsigned char byte = 0;
    double real = 0;
    int32_t i1 = 0, i2 = 0, i3 = 0;
    int32_t result = -1;
    // Cases 7 to 9 are faulty patterns: no dash, an option name longer than the buffer allows, and
    // an unknown conversion.
    switch (data[0] % 10) {
    case 0:
        result = ReadArg(argc, argv.data(), "-name %s", &text);
        break;
    case 1:
        result = ReadArg(argc, argv.data(), "-debug %c", &byte);
        break;
    case 2:
        result = ReadArg(argc, argv.data(), "-logfile %s", &text);
        break;
    case 3:
        result = ReadArg(argc, argv.data(), "-noconsole");
        break;
    case 4:
        result = ReadArg(argc, argv.data(), "-help");
        break;
    case 5:
        result = ReadArg(argc, argv.data(), "-a %d %i %l %x", &real, &i1, &i2, &i3);
        break;
    case 6:
        result = ReadArg(argc, argv.data(), "-b %s %c %s", &text, &byte, &text2);
        break;
    case 7:
        result = ReadArg(argc, argv.data(), "missing dash %s", &text);
        break;
    case 8:
        result =
            ReadArg(argc, argv.data(), "-an-option-name-far-too-long-for-the-buffer %s", &text);
        break;
    default:
        result = ReadArg(argc, argv.data(), "-q %q", &text);
        break;
    }
    // Every pattern, faulty ones included, must return a value from 0 to 2.
    if (result < 0 || result > 2)
        std::abort();
    // A text output is null or one of the arguments, never anything else.
    for (char* out : {text, text2}) {
        if (!out)
            continue;
        bool found = false;
        // Compares pointers, not contents, so an output must be one of the argument buffers
        // themselves; argv[0] does not count.
        for (int k = 1; k < argc; ++k)
            found |= out == argv[k];
        if (!found)
            std::abort();
    }
    return 0;
}
