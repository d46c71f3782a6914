// The kernel's drop counter counted within a recording's spans: each span from the place its
// start came to the place its stop came, whatever order the places are read in.
#include "logger/SpanCount.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SStep {
    bool on;      // the span on or off from here
    uint64_t raw; // the counter at the place
};

struct SCase {
    const char* name;
    std::vector<SStep> steps;
    uint64_t now;      // the counter when asked
    uint64_t expected; // what counts
};

TEST(SpanCount, CountsFromWhereEachSpanBeganToWhereItEnded) {
    const SCase cases[] = {
        {"one span", {{true, 10}, {false, 40}}, 50, 30},
        {"a span still running", {{true, 10}}, 50, 40},
        {"two spans", {{true, 10}, {false, 20}, {true, 30}, {false, 45}}, 50, 25},
        // A state change that leaves the span off, read at the counter now (a stalled process
        // resumed), comes before a start marked where it came, earlier: the span begins there.
        {"a change without a span before an earlier start",
         {{false, 0}, {false, 500}, {true, 0}, {false, 600}},
         700,
         600},
        // The same within a span: the stop keeps its own place.
        {"a change within a span before an earlier stop",
         {{true, 100}, {true, 900}, {false, 400}},
         1000,
         300},
        // A boundary read at an earlier place than the one before it counts as that one.
        {"a stop placed before its start", {{true, 100}, {false, 50}}, 200, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSpanCount count;
        for (const SStep& step : c.steps)
            count.Follow(step.on, step.raw);
        EXPECT_EQ(count.Counted(c.now), c.expected);
    }
}

} // namespace
