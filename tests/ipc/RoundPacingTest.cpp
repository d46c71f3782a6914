/*
 * Checks CRoundPacing::AfterRound, which is given each round's time and the number of datagrams
 * taken in it, and returns the pause to take after that round: either kPause or none. Each case
 * builds a fresh pacing from a reported receive-buffer size, feeds its rounds at offsets from one
 * start time, and compares each returned pause with the expected one.
 */
#include "ipc/RoundPacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// Rounds at given times (microseconds from a start) taking given datagrams; the pause after each.
struct SRound {
    // Offset of the round from the case's start time, in microseconds.
    int atUs;
    std::size_t taken;
    // Expected return of AfterRound for this round.
    std::chrono::microseconds pause;
};

TEST(RoundPacing, PausesOnlyWhenTheStreamIsDenseAndTheBufferDeep) {
    constexpr auto kPause = CRoundPacing::kPause;
    struct SCase {
        const char* name;
        int bufferBytes;
        std::vector<SRound> rounds;
    } cases[] = {
        {"a lone datagram now and then",
         64 << 20,
         {{0, 1, 0us}, {5000, 1, 0us}, {10000, 0, 0us}, {20000, 1, 0us}}},
        {"several in one round", 64 << 20, {{0, 3, kPause}, {600, 0, 0us}, {900, 1, kPause}}},
        {"one at a time but close together",
         64 << 20,
         {{0, 1, 0us}, {300, 1, kPause}, {850, 1, kPause}, {3000, 1, 0us}}},
        {"a shallow buffer never pauses", 4 << 20, {{0, 16, 0us}, {100, 16, 0us}}},
        // The kernel reports twice the size set: 12 MiB reported is a 6 MiB buffer.
        {"a 6 MiB buffer, reported doubled, never pauses", 12 << 20, {{0, 16, 0us}}},
        {"an 8 MiB buffer, reported doubled, pauses", 16 << 20, {{0, 16, kPause}}},
    };
    for (const SCase& c : cases) {
        // The size is passed as reported. Four MiB and 6 MiB of real buffer (4 and 12 MiB
        // reported) never pause, while 8 MiB (16 MiB reported) does, so the halving of the
        // reported size happens inside.
        CRoundPacing pacing(c.bufferBytes);
        const auto start = CRoundPacing::Clock::now();
        for (std::size_t i = 0; i < c.rounds.size(); ++i) {
            const SRound& r = c.rounds[i];
            // Raw counts are compared, so a non-zero pause must come back in the same unit as
            // kPause.
            EXPECT_EQ(pacing.AfterRound(start + std::chrono::microseconds(r.atUs), r.taken).count(),
                      r.pause.count())
                << c.name << ", round " << i;
        }
    }
}

} // namespace
