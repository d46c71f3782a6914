// The values the logger's integer tokens may take. daxctl token set refuses a value outside its
// token's range; the logger warns at start about one and uses its default instead (a port of
// 99999 would otherwise be cut to 34463 without a word).
#pragma once

#include <cstdint>
#include <string>

namespace tokenrange {

struct SRange {
    const char* token;
    int64_t least;
    int64_t most;
    const char* unit; // what the number counts, for the texts
    const char* note; // what a value at the bottom means, or ""
};

// The range of a token; nullptr for one without (texts, the suite's other tokens).
const SRange* Find(const std::string& token);

inline bool Holds(const SRange& range, int64_t value) {
    return value >= range.least && value <= range.most;
}

// "a UDP port from 1 to 65535", "0 or 1", "MiB, at least 0 (0: no watch)".
std::string Describe(const SRange& range);

} // namespace tokenrange
