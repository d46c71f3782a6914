/*
 * Text helpers for building SQL statements and time keys; the byte cuts stop before a split UTF-8
 * character.
 */
#include "db/SqlText.h"

#include "db/Utf8Text.h"

#include <cstring>

namespace db {

std::string QuoteSqlText(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 8);
    for (char c : text) {
        quoted += c;
        // Example: it's becomes it''s; the enclosing quotes are left to the caller.
        if (c == '\'')
            quoted += '\'';
    }
    return quoted;
}

std::string CutText(const std::string& text, std::size_t maxBytes) {
    // A split character would make a UTF-8 database refuse the whole row.
    return text.size() > maxBytes ? text.substr(0, Utf8CutLength(text.data(), maxBytes)) : text;
}

int32_t MillisecondOfDay(int32_t hhmmss, int32_t millisecond) {
    const int32_t hours = hhmmss / 10000;
    const int32_t minutes = (hhmmss % 10000) / 100;
    const int32_t seconds = hhmmss % 100;
    // Example: 123045 with 250 gives (12*60+30)*60+45 = 45045 s, so 45045250 ms.
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + millisecond;
}

void CopyCut(char* buffer, std::size_t size, const char* text) {
    // A zero-size buffer has no room even for the terminator, so it is left untouched; a null text
    // yields an empty string.
    if (size == 0)
        return;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n > size - 1)
        n = Utf8CutLength(text, size - 1);
    if (n)
        std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

} // namespace db
