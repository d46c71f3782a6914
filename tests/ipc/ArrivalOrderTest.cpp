#include "ipc/ArrivalOrder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The plan as text: "d0 c0 d1", and "|n" with the number of datagrams it holds.
std::string Plan(const std::vector<int64_t>& data, const std::vector<int64_t>& commands,
                 int64_t holdFrom) {
    std::vector<SArrival> plan;
    const std::size_t planned = PlanArrivalOrder(data.data(), data.size(), commands.data(),
                                                 commands.size(), holdFrom, plan);
    std::string text;
    for (const SArrival& a : plan)
        text += (a.command ? "c" : "d") + std::to_string(a.index) + " ";
    return text + "|" + std::to_string(planned);
}

TEST(ArrivalOrder, EachCommandGoesWhereTheKernelReceivedIt) {
    constexpr int64_t kNone = INT64_MAX;
    struct SCase {
        std::vector<int64_t> data, commands;
        int64_t holdFrom;
        std::string plan;
    } cases[] = {
        {{10, 20, 30}, {}, kNone, "d0 d1 d2 |3"},
        {{10, 20, 30}, {15}, kNone, "d0 c0 d1 d2 |3"},
        {{10, 20, 30}, {5, 25}, kNone, "c0 d0 d1 c1 d2 |3"},
        {{10, 20, 30}, {35}, kNone, "d0 d1 d2 c0 |3"},
        {{}, {5, 6}, kNone, "c0 c1 |0"},
        // The same nanosecond: the datagram first.
        {{10, 20}, {20}, kNone, "d0 d1 c0 |2"},
        // A command taken after the datagrams, not placed yet: those received from its time on
        // wait, and so does everything after them, whatever their times.
        {{10, 20, 30}, {}, 20, "d0 |1"},
        {{10, 40, 30}, {}, 35, "d0 |1"},
        {{10, 20, 30}, {15}, 25, "d0 c0 d1 |2"},
        {{10, 20, 30}, {}, 5, "|0"},
        // Times unknown (0): datagrams before commands, as before the times were read.
        {{0, 0}, {7}, kNone, "d0 d1 c0 |2"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Plan(c.data, c.commands, c.holdFrom), c.plan);
}

} // namespace
