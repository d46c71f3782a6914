// Checks a recorded file against the stream that was sent: datagrams numbered 0..count-1,
// concatenated without framing. The rules are the operator tool's verifier's (tools/FeedFormat.h):
// a place that does not hold an intact datagram is one corruption, and the scan resynchronises on
// the next "#DAX"; numbers are counted as missing, repeated or out of order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct SStreamReport {
    bool readable = false;   // the file could be read
    uint64_t bytes = 0;      // file length
    uint64_t datagrams = 0;  // intact datagrams
    uint64_t corrupt = 0;    // damaged places
    uint64_t missing = 0;    // numbers of 0..count-1 never seen
    uint64_t repeated = 0;   // numbers seen more than once
    uint64_t outOfOrder = 0; // numbers seen after a higher one
    uint64_t foreign = 0;    // intact datagrams numbered outside 0..count-1
    bool Clean() const {
        return readable && corrupt == 0 && missing == 0 && repeated == 0 && outOfOrder == 0 &&
               foreign == 0;
    }
    // "missing 3, repeated 0, ..." for the log.
    std::string Summary() const;
};

// Checks the file; `count` datagrams were sent.
SStreamReport CheckStream(const std::string& path, uint64_t count);

// Sequence number of the first datagram in the file, when it begins with an intact header.
bool FirstSequence(const std::string& path, uint32_t& sequence);

} // namespace bench
