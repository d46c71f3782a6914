#include "db/MessageFormat.h"

#include "db/Utf8Text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One conversion: "%" flags width "." precision conversion.
struct SConversion {
    std::string flags;
    int width = -1;     // none
    int precision = -1; // none
    char conversion = 0;
    EMessageArg kind = EMessageArg::Integer;
};

// Reads a number of at most kMaxFormatDigits digits at p; false when it has more.
bool ReadNumber(const char*& p, int& value) {
    value = 0;
    int digits = 0;
    for (; IsDigit(*p); ++p) {
        if (++digits > kMaxFormatDigits)
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

// Reads the conversion after a '%' (p at the character after it, not a second '%'); p ends at
// the conversion character. False for anything FormatTakes refuses.
bool ReadConversion(const char*& p, SConversion& c) {
    while (*p && std::strchr("-+ #0'", *p))
        c.flags += *p++;
    if (IsDigit(*p) && !ReadNumber(p, c.width))
        return false;
    if (*p == '.') {
        ++p;
        if (!ReadNumber(p, c.precision))
            return false;
    }
    // '\0', '$' after a position, '*', 'n', 'c', the lengths and the rest all land here.
    c.conversion = *p;
    if (*p && std::strchr("diouxX", *p))
        c.kind = EMessageArg::Integer;
    else if (*p == 's')
        c.kind = EMessageArg::Text;
    else
        return false;
    return true;
}

// Walks the format: literal stretches and conversions, each with its argument's index.
template <typename Literal, typename Convert>
bool Walk(const char* format, std::size_t count, const EMessageArg* kinds, Literal literal,
          Convert convert) {
    if (!format)
        return false;
    std::size_t used = 0;
    const char* from = format;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        literal(from, static_cast<std::size_t>(p - from));
        if (p[1] == '%') {
            literal("%", 1);
            from = ++p + 1;
            continue;
        }
        SConversion c;
        ++p;
        if (!ReadConversion(p, c) || used == count || kinds[used] != c.kind)
            return false;
        if (!convert(c, used++))
            return false;
        from = p + 1;
    }
    literal(from, std::strlen(from));
    return used == count;
}

// The "%s" of c: its precision cut at a character boundary, its width in bytes as printf's.
void AppendText(const SConversion& c, const char* text, std::string& out) {
    if (!text)
        text = "";
    std::size_t length = std::strlen(text);
    if (c.precision >= 0 && static_cast<std::size_t>(c.precision) < length)
        length = Utf8CutLength(text, static_cast<std::size_t>(c.precision));
    const std::size_t pad =
        c.width > 0 && static_cast<std::size_t>(c.width) > length ? c.width - length : 0;
    const bool left = c.flags.find('-') != std::string::npos;
    if (!left)
        out.append(pad, ' ');
    out.append(text, length);
    if (left)
        out.append(pad, ' ');
}

// The integer conversion of c through snprintf; false when it fails.
bool AppendInteger(const SConversion& c, int value, std::string& out) {
    std::string directive = "%" + c.flags;
    if (c.width >= 0)
        directive += std::to_string(c.width);
    if (c.precision >= 0)
        directive += "." + std::to_string(c.precision);
    directive += c.conversion;
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
    if (n < 0)
        return false;
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    std::vector<char> larger(static_cast<std::size_t>(n) + 1);
    if (std::snprintf(larger.data(), larger.size(), directive.c_str(), value) != n)
        return false;
    out.append(larger.data(), static_cast<std::size_t>(n));
    return true;
}

} // namespace

bool FormatTakes(const char* format, const EMessageArg* args, std::size_t count) {
    return Walk(
        format, count, args, [](const char*, std::size_t) {},
        [](const SConversion&, std::size_t) { return true; });
}

bool FormatMessage(const char* format, const SMessageArg* args, std::size_t count,
                   std::size_t maxBytes, std::string& out) {
    out.clear();
    std::vector<EMessageArg> kinds;
    for (std::size_t i = 0; i < count; ++i)
        kinds.push_back(args[i].kind);
    // Checked whole first, so that a fault late in the text is never half formatted.
    if (!FormatTakes(format, kinds.data(), count))
        return false;
    // Past maxBytes nothing more counts; the character at the cut is decided by what is before.
    auto full = [&out, maxBytes] { return out.size() > maxBytes; };
    const bool formatted = Walk(
        format, count, kinds.data(),
        [&out, &full](const char* text, std::size_t length) {
            if (!full())
                out.append(text, length);
        },
        [&out, &full, args](const SConversion& c, std::size_t index) {
            if (full())
                return true;
            if (c.kind == EMessageArg::Text) {
                AppendText(c, args[index].text, out);
                return true;
            }
            return AppendInteger(c, args[index].integer, out);
        });
    if (!formatted) {
        out.clear();
        return false;
    }
    if (out.size() > maxBytes)
        out.resize(Utf8CutLength(out.c_str(), maxBytes));
    return true;
}
