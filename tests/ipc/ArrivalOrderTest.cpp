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
// stamps them with a wall clock that is stepped once, and every round the thread reads every
// command but at most perRound datagrams (the rest wait in the socket, first in, first out),
// samples the clocks, and places what it read. A stall (no round at all) leaves a backlog that
// outlives a step. Placed on the monotonic clock, commands and datagrams keep the order they
// arrived in, whatever the step; by the wall-clock stamps alone, a step back puts a command
// before datagrams that came before it.
TEST(ArrivalOrder, AClockStepAmidCommandsAndDatagramsKeepsTheOrder) {
    constexpr int64_t kMs = 1000000, kUs = 1000;
    constexpr int64_t kBoot = int64_t{1700000000} * 1000 * kMs; // the wall clock at monotonic 0
    constexpr std::size_t kAll = 1000;
    struct SCase {
        const char* name;
        int64_t stepAt;             // monotonic
        int64_t step;               // added to the wall clock from then on
        int64_t roundGap;           // between the thread's rounds
        std::size_t perRound;       // datagrams read a round
        int64_t stallFrom, stallTo; // no round in between (monotonic)
    } cases[] = {
        {"no step", 0, 0, kMs, kAll, 0, 0},
        {"10 s back between the datagrams and a stop", 5500 * kUs, -10000 * kMs, kMs, kAll, 0, 0},
        {"10 s ahead", 5500 * kUs, 10000 * kMs, kMs, kAll, 0, 0},
        {"50 ms back while idle, before the first datagram", 500 * kUs, -50 * kMs, kMs, kAll, 0, 0},
        {"50 ms back, rounds 0.5 ms apart", 5500 * kUs, -50 * kMs, kMs / 2, kAll, 0, 0},
        {"2 ms back, rounds 1 ms apart", 5500 * kUs, -2 * kMs, kMs, kAll, 0, 0},
        {"a leap second back", 5500 * kUs, -1000 * kMs, kMs, kAll, 0, 0},
        // A backlog in the socket across the step.
        // (A stall that began more than the step before it would leave a command received
        // just after a step back with a wall-clock time that both epochs hold and nothing of
        // its socket's to tell them apart: no order can be told then.)
        {"2 ms back during a 3 ms stall", 5500 * kUs, -2 * kMs, 200 * kUs, 4, 4 * kMs, 7 * kMs},
        {"2 ms back, 5 ms stall, a command before the step", 5500 * kUs, -2 * kMs, 200 * kUs, 4,
         2 * kMs, 7 * kMs},
        {"2 ms back, a reader that lags steadily", 5500 * kUs, -2 * kMs, 200 * kUs, 1, 0, 0},
        {"300 ms back during a 5 ms stall", 5500 * kUs, -300 * kMs, 200 * kUs, 4, 2 * kMs, 7 * kMs},
        {"a leap second back during a stall", 5500 * kUs, -1000 * kMs, 200 * kUs, 4, 2 * kMs,
         7 * kMs},
        {"2 ms ahead during a 5 ms stall", 5500 * kUs, 2 * kMs, 200 * kUs, 16, 2 * kMs, 7 * kMs},
        {"300 ms ahead during a 5 ms stall", 5500 * kUs, 300 * kMs, 200 * kUs, 4, 2 * kMs, 7 * kMs},
        {"300 ms ahead, a reader that lags steadily", 5500 * kUs, 300 * kMs, 200 * kUs, 1, 0, 0},
    };
    // Datagrams every 0.3 ms from 1 ms; commands among them (a stop just after the step).
    std::vector<std::pair<int64_t, bool>> arrivals; // time, command
    for (int64_t t = kMs; t < 12 * kMs; t += 300 * kUs)
        arrivals.emplace_back(t, false);
    for (int64_t t : {2400 * kUs, 5450 * kUs, 5650 * kUs, 5700 * kUs, 6050 * kUs, 9950 * kUs})
        arrivals.emplace_back(t, true);
    std::stable_sort(arrivals.begin(), arrivals.end());
    std::string truth;
    for (std::size_t i = 0, d = 0, c = 0; i < arrivals.size(); ++i)
        truth +=
            arrivals[i].second ? "c" + std::to_string(c++) + " " : "d" + std::to_string(d++) + " ";

    for (const SCase& k : cases) {
        auto wall = [&](int64_t mono) { return kBoot + mono + (mono >= k.stepAt ? k.step : 0); };
        CArrivalClocks clock;
        std::vector<int64_t> data, commands, rawData, rawCommands;
        std::vector<int64_t> socket; // datagrams' arrival times waiting in the data socket
        std::size_t next = 0;
        clock.Sample(wall(0), 0, wall(0), true);
        int64_t round = 0;
        while (next < arrivals.size() || !socket.empty()) {
            // A round that took something is followed by the next after the gap (the pacing);
            // one that found nothing waits until something arrives, up to 250 ms.
            const bool busy =
                !socket.empty() || (next > 0 && arrivals[next - 1].first > round - k.roundGap);
            const int64_t idleUntil =
                next < arrivals.size()
                    ? std::min(round + 250 * kMs, arrivals[next].first + 20 * kUs)
                    : round + k.roundGap;
            round = busy ? round + k.roundGap : std::max(round + k.roundGap, idleUntil);
            if (round > k.stallFrom && round < k.stallTo)
                continue;
            // What arrived by now reaches its socket; commands are all read, datagrams up to
            // perRound; then the clocks are sampled; then what was read is placed.
            std::vector<int64_t> taken;
            for (; next < arrivals.size() && arrivals[next].first <= round; ++next) {
                if (arrivals[next].second)
                    taken.push_back(arrivals[next].first);
                else
                    socket.push_back(arrivals[next].first);
            }
            const std::size_t read = std::min(socket.size(), k.perRound);
            std::vector<int64_t> received(socket.begin(), socket.begin() + std::ptrdiff_t(read));
            socket.erase(socket.begin(), socket.begin() + std::ptrdiff_t(read));
            clock.Sample(wall(round), round, wall(round), socket.empty());
            for (int64_t t : received) {
                rawData.push_back(wall(t));
                data.push_back(clock.PlaceDatagram(wall(t)));
            }
            for (int64_t t : taken) {
                rawCommands.push_back(wall(t));
                commands.push_back(clock.PlaceCommand(wall(t)));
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
// over; slewing, which moves both clocks alike, is no step. After a step, a socket's stamp stays
// in the socket's epoch while it fits there: what the socket's order (its floor) rules out moves
// it on, and a stamp no epoch fits is placed by that order, never by its raw time.
TEST(ArrivalOrder, OnlyAStepOfTheWallClockStartsAnEpoch) {
    constexpr int64_t kMs = 1000000;
    CClockEpochs clock;
    // A socket that stands in the first epoch, nothing of it before floor.
    auto place = [&clock](int64_t stamp, int64_t floor) {
        SSocketClock socket{0, floor};
        const int64_t at = clock.Place(stamp, socket);
        EXPECT_EQ(socket.floor, at);
        return at;
    };
    clock.Sample(1000 * kMs, 10 * kMs, 1000 * kMs);
    clock.Sample(1100 * kMs, 110 * kMs, 1100 * kMs + 20000); // slewed: the same difference
    EXPECT_FALSE(clock.Stepped());
    clock.Sample(1200 * kMs, 210 * kMs, 1205 * kMs); // readings 5 ms apart: passed over
    EXPECT_FALSE(clock.Stepped());
    EXPECT_EQ(place(1150 * kMs, INT64_MIN), 160 * kMs);
    clock.Sample(300 * kMs, 310 * kMs, 300 * kMs); // stepped back 1.01 s
    EXPECT_TRUE(clock.Stepped());
    EXPECT_EQ(place(1150 * kMs, INT64_MIN), 160 * kMs); // before the step, read after it
    EXPECT_EQ(place(295 * kMs, 200 * kMs), 305 * kMs);  // after it: the first epoch ruled out
    EXPECT_EQ(place(295 * kMs, 308 * kMs), 308 * kMs);  // fits none: by the socket's order
    EXPECT_EQ(place(0, 307 * kMs), 307 * kMs);          // unknown: by the socket's order
    SSocketClock fresh;
    EXPECT_EQ(clock.Place(0, fresh), 0); // unknown, nothing to go by: stays unknown
    // A socket already in the later epoch never goes back to the earlier one.
    SSocketClock later{1, 305 * kMs};
    EXPECT_EQ(clock.Place(296 * kMs, later), 306 * kMs);
}

} // namespace
