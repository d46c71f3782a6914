// The progress line: what it says for counts, sizes, rates and the time left.

#include "tools/Progress.h"

#include <gtest/gtest.h>

namespace {

struct SCase {
    progress::SUnit unit;
    uint64_t done, total;
    double seconds;
    const char* line;
};

// Each case traces a figure: 1 GiB of 4 GiB in 2 s is 512 MiB/s, and the 3 GiB left take 0:06 at
// that rate; 87,655 datagrams left at 1,000/s take about 88 s, shown as 1:28.
TEST(ProgressTest, LineShowsDoneRateAndTimeLeft) {
    const progress::SUnit bytes{true, nullptr};
    const progress::SUnit datagrams{false, "datagrams"};
    // A zero total, or a count past its total, drops the share and the time left; zero seconds
    // also drops the rate.
    const SCase cases[] = {
        {bytes, 0, 4ull << 30, 0.0, "verify: 0 B of 4.0 GiB (0%)"},
        {bytes, 1ull << 30, 4ull << 30, 2.0,
         "verify: 1.0 GiB of 4.0 GiB (25%), 512.0 MiB/s, 0:06 left"},
        {bytes, 1536, 1536, 1.0, "verify: 1.5 KiB of 1.5 KiB (100%), 1.5 KiB/s"},
        {bytes, 1000, 0, 1.0, "verify: 1000 B, 1000 B/s"},
        {bytes, 3072, 2048, 1.0, "verify: 3.0 KiB, 3.0 KiB/s"}, // the file grew while read
        {datagrams, 12345, 100000, 12.345,
         "verify: 12,345 of 100,000 datagrams (12%), 1,000/s, 1:28 left"},
        {datagrams, 1, 7201, 1.0, "verify: 1 of 7,201 datagrams (0%), 1/s, 2:00:00 left"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(progress::FormatLine("verify", c.unit, c.done, c.total, c.seconds), c.line);
}

} // namespace
