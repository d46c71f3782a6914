#include "ipc/ArrivalOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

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

// A simulated receiving thread: datagrams and commands arrive at given monotonic times, the kernel
// stamps them with a wall clock that is stepped once, and the thread reads both sockets and
// samples the clocks every round. Placed by their stamps on the monotonic clock, commands and
// datagrams keep the order they arrived in, whatever the step; by the wall-clock stamps alone, a
// step back puts a command before datagrams that came before it.
TEST(ArrivalOrder, AClockStepAmidCommandsAndDatagramsKeepsTheOrder) {
    constexpr int64_t kMs = 1000000;
    constexpr int64_t kBoot = int64_t{1700000000} * 1000 * kMs; // the wall clock at monotonic 0
    struct SCase {
        const char* name;
        int64_t stepAt;   // monotonic
        int64_t step;     // added to the wall clock from then on
        int64_t roundGap; // between the thread's rounds
    } cases[] = {
        {"no step", 0, 0, kMs},
        {"10 s back between the datagrams and a stop", 5500 * 1000, -10000 * kMs, kMs},
        {"10 s ahead", 5500 * 1000, 10000 * kMs, kMs},
        {"50 ms back while idle, before the first datagram", 500 * 1000, -50 * kMs, kMs},
        {"50 ms back, rounds 0.5 ms apart", 5500 * 1000, -50 * kMs, kMs / 2},
        {"2 ms back, rounds 1 ms apart", 5500 * 1000, -2 * kMs, kMs},
        {"a leap second back", 5500 * 1000, -1000 * kMs, kMs},
    };
    // Datagrams every 0.3 ms from 1 ms; commands among them (a stop just after the step).
    std::vector<std::pair<int64_t, bool>> arrivals; // time, command
    for (int64_t t = kMs; t < 12 * kMs; t += 300000)
        arrivals.emplace_back(t, false);
    for (int64_t t : {int64_t{2400000}, int64_t{5650000}, int64_t{5700000}, int64_t{9950000}})
        arrivals.emplace_back(t, true);
    std::stable_sort(arrivals.begin(), arrivals.end());
    std::string truth;
    for (std::size_t i = 0, d = 0, c = 0; i < arrivals.size(); ++i)
        truth +=
            arrivals[i].second ? "c" + std::to_string(c++) + " " : "d" + std::to_string(d++) + " ";

    for (const SCase& k : cases) {
        auto wall = [&](int64_t mono) { return kBoot + mono + (mono >= k.stepAt ? k.step : 0); };
        CClockEpochs clock;
        std::vector<int64_t> data, commands, rawData, rawCommands;
        std::size_t next = 0;
        clock.Sample(wall(0), 0, wall(0));
        int64_t round = 0;
        while (next < arrivals.size()) {
            // A round that took something is followed by the next after the gap (the pacing);
            // one that found nothing waits until something arrives, up to 250 ms.
            const int64_t idleUntil = std::min(round + 250 * kMs, arrivals[next].first + 20000);
            round = next > 0 && arrivals[next - 1].first > round - k.roundGap
                        ? round + k.roundGap
                        : std::max(round + k.roundGap, idleUntil);
            // What arrived by now is read, then the clocks are sampled, then it is placed.
            const std::size_t first = next;
            while (next < arrivals.size() && arrivals[next].first <= round)
                ++next;
            clock.Sample(wall(round), round, wall(round));
            for (std::size_t i = first; i < next; ++i) {
                const int64_t stamp = wall(arrivals[i].first);
                (arrivals[i].second ? rawCommands : rawData).push_back(stamp);
                (arrivals[i].second ? commands : data).push_back(clock.ToMonotonic(stamp));
            }
        }
        EXPECT_EQ(Plan(data, commands, INT64_MAX), truth + "|" + std::to_string(data.size()))
            << k.name;
        if (k.step < 0 && k.stepAt > arrivals.front().first) {
            EXPECT_NE(Plan(rawData, rawCommands, INT64_MAX),
                      truth + "|" + std::to_string(data.size()))
                << k.name << ": the wall-clock stamps alone should have been misled";
        }
    }
}

// Samples taken while the thread was preempted between the readings tell nothing and are passed
// over; slewing, which moves both clocks alike, is no step.
TEST(ArrivalOrder, OnlyAStepOfTheWallClockStartsAnEpoch) {
    constexpr int64_t kMs = 1000000;
    CClockEpochs clock;
    clock.Sample(1000 * kMs, 10 * kMs, 1000 * kMs);
    clock.Sample(1100 * kMs, 110 * kMs, 1100 * kMs + 20000); // slewed: the same difference
    EXPECT_FALSE(clock.Stepped());
    clock.Sample(1200 * kMs, 210 * kMs, 1205 * kMs); // readings 5 ms apart: passed over
    EXPECT_FALSE(clock.Stepped());
    EXPECT_EQ(clock.ToMonotonic(1150 * kMs), 160 * kMs);
    clock.Sample(300 * kMs, 310 * kMs, 300 * kMs); // stepped back 1.01 s
    EXPECT_TRUE(clock.Stepped());
    EXPECT_EQ(clock.ToMonotonic(1150 * kMs), 160 * kMs); // before the step
    EXPECT_EQ(clock.ToMonotonic(295 * kMs), 305 * kMs);  // after it
    EXPECT_EQ(clock.ToMonotonic(0), 0);                  // unknown stays unknown
}

} // namespace
