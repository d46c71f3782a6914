#include "app/ReadArg.h"

#include "platform/StandardError.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kNameBufferSize = 40;

// glibc's atoi and atol are strtol without the error report; this keeps that without relying on
// behaviour the standard leaves undefined for values out of range.
long Decimal(const char* text) {
    return std::strtol(text, nullptr, 10);
}

} // namespace

int32_t ReadArg(int argc, char** argv, const char* pattern, ...) {
    const char* dash = pattern ? std::strchr(pattern, '-') : nullptr;
    if (!dash) {
        platform::WriteStandardError("\n\nReadArg: Missing '-' in call argument.\n");
        return 0;
    }
    const std::size_t nameLength = std::strcspn(dash, " \t");
    if (nameLength >= kNameBufferSize) {
        platform::WriteStandardError("\n\nReadArg: Option name too long in call argument.\n");
        return 0;
    }
    char name[kNameBufferSize] = {};
    std::memcpy(name, dash, nameLength);

    int match = 0;
    for (int i = 1; i < argc && match == 0; ++i)
        if (argv[i] && std::strcmp(argv[i], name) == 0)
            match = i;
    if (match == 0)
        return 1;

    va_list outputs;
    va_start(outputs, pattern);
    int32_t result = 2;
    int next = match;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%')
            continue;
        ++next;
        const char letter = *++p;
        // Past the last argument there is no value; argv[argc] is the last readable entry.
        const char* value = next < argc ? argv[next] : nullptr;
        if (letter == 's') {
            *va_arg(outputs, char**) = const_cast<char*>(value);
        } else if (std::strchr("cdilx", letter) && letter != '\0' && !value) {
            platform::WriteStandardError(std::string("\n\nReadArg: Missing value after ") + name +
                                         "\n");
            result = 0;
            break;
        } else if (letter == 'c') {
            *va_arg(outputs, unsigned char*) = static_cast<unsigned char>(Decimal(value));
        } else if (letter == 'd') {
            *va_arg(outputs, double*) = std::atof(value);
        } else if (letter == 'i' || letter == 'l') {
            *va_arg(outputs, int32_t*) = static_cast<int32_t>(Decimal(value));
        } else if (letter == 'x') {
            *va_arg(outputs, int32_t*) = static_cast<int32_t>(std::strtol(value, nullptr, 16));
        } else {
            platform::WriteStandardError("\n\nReadArg: Faulty unnamed argument type\n");
            result = 0;
            break;
        }
    }
    va_end(outputs);
    return result;
}
