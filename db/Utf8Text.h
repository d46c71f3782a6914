// Conversion of stored message texts (Latin-1 bytes and "\u" escapes) into UTF-8.
#pragma once

#include <cstddef>
#include <string>

// Builds the process-wide special-character table once; later calls do nothing.
void buildSpecialCharacterTable();

// The text with the table's Latin-1 characters and its "\u" escapes turned into UTF-8; every
// other byte of 128 or more is dropped (all of them while the table is not built yet).
std::string toUtf8Text(const std::string& text);

// The longest length up to maxBytes at which a text of at least maxBytes bytes can be cut without
// splitting a UTF-8 character: a lead byte whose sequence would run past the cut goes with it.
// Other bytes are cut where they stand, but for a lone Latin-1 letter in the lead-byte range
// right before the cut, which goes too.
std::size_t Utf8CutLength(const char* text, std::size_t maxBytes);
