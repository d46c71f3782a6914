// Pure text helpers shared by the sentence reader, the receivers, the sender and the lines that
// show counts to people (service status, progress, benchmark report).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ipc {

// Splits text at delim the way a stream reads delimited lines: an empty field between two
// delimiters counts, a delimiter at the very end yields no empty last field, "" yields none.
std::vector<std::string> SplitFields(const std::string& text, char delim);

// Reads a signed decimal the way std::stoi does: leading white space and a sign, digits up to the
// first non-digit, the rest ignored. On failure returns false with "invalid stoi argument" (no
// digits) or "stoi argument out of range" (beyond 32 bits) in *error.
bool ReadInt32(const std::string& text, int32_t& value, std::string* error = nullptr);

// The same reading, but lenient: no digits give 0, a value beyond 32 bits is clamped.
int32_t ReadInt32OrZero(const std::string& text);

// "1,234,567"
std::string GroupThousands(uint64_t value);

// Text without white space at either end.
std::string Trimmed(const std::string& text);

} // namespace ipc
