#include "db/MessageFormat.h"

#include <cstring>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool FormatTakes(const char* format, const EMessageArg* args, std::size_t count) {
    if (!format)
        return false;
    std::size_t used = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        if (*++p == '%')
            continue;
        while (*p && std::strchr("-+ #0'", *p))
            ++p;
        while (IsDigit(*p))
            ++p;
        if (*p == '.') {
            ++p;
            while (IsDigit(*p))
                ++p;
        }
        int shortened = 0;
        while (*p == 'h' && shortened < 2) {
            ++p;
            ++shortened;
        }
        // '\0', '$' after a position, '*', 'n', 'l' and the rest all land here.
        EMessageArg kind;
        if (*p && std::strchr("diouxX", *p))
            kind = EMessageArg::Integer;
        else if (*p == 'c' && shortened == 0)
            kind = EMessageArg::Integer;
        else if (*p == 's' && shortened == 0)
            kind = EMessageArg::Text;
        else
            return false;
        if (used == count || args[used] != kind)
            return false;
        ++used;
    }
    return used == count;
}
