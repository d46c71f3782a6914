// Conversion of stored message texts (Latin-1 bytes and "\u" escapes) into UTF-8.
#pragma once

#include <string>

// Builds the process-wide special-character table once; later calls do nothing.
void buildSpecialCharacterTable();

// The text with the table's Latin-1 characters and its "\u" escapes turned into UTF-8; every
// other byte of 128 or more is dropped (all of them while the table is not built yet).
std::string toUtf8Text(const std::string& text);
