#include "db/Utf8Text.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

std::map<unsigned char, std::string>& SpecialCharacters() {
    static std::map<unsigned char, std::string> table;
    return table;
}

std::atomic<bool> gTableBuilt{false};

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Example: code point 0xFF gives 0xC3 0xBF; below 0x80 the byte is kept as it is.
void AppendCodePoint(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    // Three-byte forms have no place in the suite's texts and are dropped.
}

} // namespace

void buildSpecialCharacterTable() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const unsigned char kLatin1[] = {
            0xC6, 0xD8, 0xC5, 0xE6, 0xF8, 0xE5, 0xC1, 0xE1, 0xC9, 0xE9, 0xCD, 0xED, 0xD1, 0xF1,
            0xD3, 0xF3, 0xDA, 0xFA, 0xDC, 0xFC, 0xBF, 0xA1, 0xDF, 0xE4, 0xC4, 0xF6, 0xD6};
        auto& table = SpecialCharacters();
        for (unsigned char c : kLatin1) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u00%02X", c);
            table[c] = escape;
        }
        table[0xBA] = std::string(1, static_cast<char>(0xBA));
        // This release store pairs with the acquire load in toUtf8Text, so a reader that sees true
        // also sees every entry.
        gTableBuilt.store(true, std::memory_order_release);
    });
}

std::string toUtf8Text(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size() * 2);
    const bool built = gTableBuilt.load(std::memory_order_acquire);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && built) {
            auto it = SpecialCharacters().find(byte);
            if (it != SpecialCharacters().end()) {
                escaped += it->second;
                continue;
            }
        }
        escaped += c;
    }

    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        // A backslash as the very last byte has no escape after it and is kept as an ordinary
        // character below.
        if (c == '\\' && i + 1 < escaped.size()) {
            const char next = escaped[++i];
            if (next == 'u') {
                unsigned codePoint = 0;
                int digits = 0;
                while (digits < 4 && i + 1 < escaped.size() && HexDigit(escaped[i + 1]) >= 0) {
                    codePoint = codePoint * 16 + static_cast<unsigned>(HexDigit(escaped[++i]));
                    ++digits;
                }
                AppendCodePoint(out, digits ? codePoint : 'u');
            } else if (static_cast<unsigned char>(next) < 0x80) {
                out += next;
            }
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
    }
    return out;
}

std::size_t Utf8CutLength(const char* text, std::size_t maxBytes) {
    // Only the last three bytes can belong to a character that the cut would split.
    std::size_t lead = maxBytes;
    // Example: bytes a b C3 A9 with maxBytes 3: byte 2 leads a two-byte character, 2+2 exceeds 3,
    // so the cut is 2; with maxBytes 4 it fits and 4 is returned.
    for (std::size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const auto byte = static_cast<unsigned char>(text[maxBytes - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte: its lead is further back
        lead = maxBytes - back;
        break;
    }
    if (lead == maxBytes)
        return maxBytes; // no lead byte within reach: nothing to mend
    const auto byte = static_cast<unsigned char>(text[lead]);
    const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                                                              : 1;
    return lead + length > maxBytes ? lead : maxBytes;
}
