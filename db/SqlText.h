// Pure text helpers for composing statements and time keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace db {

// The text with every single quote doubled, so that it stays one SQL string literal.
std::string QuoteSqlText(const std::string& text);

// At most maxBytes bytes of text, never ending inside a UTF-8 character.
std::string CutText(const std::string& text, std::size_t maxBytes);

// Milliseconds since midnight of a time HHMMSS plus milliseconds within the second.
int32_t MillisecondOfDay(int32_t hhmmss, int32_t millisecond);

// Copies at most size - 1 bytes of text into a buffer of size bytes and terminates it; a cut
// never ends inside a UTF-8 character.
void CopyCut(char* buffer, std::size_t size, const char* text);

} // namespace db
