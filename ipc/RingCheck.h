// Whether a ring file another process left can be trusted (docs/ring.md, "A ring that does not
// check"): its header, its positions, and every record a reader has not passed.
#pragma once

#include <cstdint>
#include <string>

namespace ring {

// Empty when the mapping of size bytes is a whole ring of this owner and process name, every
// record between the oldest active reader and the head checks, and every active reader stands
// on a record's beginning; otherwise why not, in words.
std::string RingProblem(const unsigned char* map, uint64_t size, uint32_t owner,
                        const std::string& processName);

// The process name as the header keeps it (cut to fit, NUL-padded) equals processName's.
bool SameName(const char* kept, const std::string& processName);

} // namespace ring
