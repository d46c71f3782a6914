// Message texts: the national codes of language 3, the conversion into UTF-8, and the texts as
// formats with a message's arguments.

#include "db/MessageFormat.h"
#include "db/TranslateChar.h"
#include "db/Utf8Text.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// True when text is well-formed UTF-8 of one- and two-byte sequences (all the suite uses).
bool ShortUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
            continue;
        if (c < 0xC2 || c > 0xDF || i + 1 >= text.size() ||
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
            return false;
        ++i;
    }
    return true;
}

// True when text is well-formed UTF-8 (any length of sequence).
bool Utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80                 ? 1
                                   : c >= 0xC2 && c <= 0xDF ? 2
                                   : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The text as a catalogue format, with arguments chosen by its first byte: a text that is
// accepted comes out quickly, within its length, and whole UTF-8 from whole UTF-8, whatever
// widths and precisions it asks for.
void FormatText(const std::string& text) {
    if (text.empty())
        return;
    const auto pick = static_cast<unsigned char>(text[0]);
    const std::string format = text.substr(1);
    SMessageArg args[3];
    EMessageArg kinds[3];
    const std::size_t count = pick % 4;
    const char* const texts[] = {"\xC3\xA4\xC3\xB6\xE2\x82\xAC.dax", "", "x"};
    for (std::size_t i = 0; i < count; ++i) {
        if (pick >> (2 + i) & 1) {
            args[i].kind = EMessageArg::Text;
            args[i].text = texts[(pick >> 5) % 3];
        } else {
            args[i].integer = (pick & 0x80) ? INT32_MIN : 50000 * static_cast<int>(i + 1);
        }
        kinds[i] = args[i].kind;
    }
    constexpr std::size_t kMax = 398;
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    const bool formatted = FormatMessage(format.c_str(), args, count, kMax, out);
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
        std::abort(); // a width or precision that costs time
    if (formatted != FormatTakes(format.c_str(), kinds, count) || out.size() > kMax)
        std::abort();
    if (!formatted && !out.empty())
        std::abort();
    if (formatted && Utf8(format) && !Utf8(out))
        std::abort();
}

CTranslateChar& Translator() {
    static CTranslateChar translator(DAX_TRANSLATE_TABLE);
    return translator;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!Translator().loaded())
        std::abort(); // the table of the source tree must be found
    buildSpecialCharacterTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* translated = Translator().translate(text.c_str());
    const std::size_t length = std::strlen(text.c_str());
    if (!translated || std::strlen(translated) > length)
        std::abort();
    if (text.find("!!") == std::string::npos && std::strcmp(translated, text.c_str()) != 0)
        std::abort();

    if (!ShortUtf8(toUtf8Text(text)) || !ShortUtf8(toUtf8Text(translated)))
        std::abort();
    FormatText(text);
    return 0;
}
