// The verifier's set of sequence numbers against a plain set: the same answers, and no more runs
// than the numbers leave gaps.

#include "tools/SequenceRuns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

namespace {

// Runs of consecutive numbers in a sorted set.
std::size_t RunsOf(const std::set<uint32_t>& numbers) {
    std::size_t runs = 0;
    uint64_t after = UINT64_MAX;
    for (uint32_t n : numbers) {
        if (n != after)
            ++runs;
        after = uint64_t(n) + 1;
    }
    return runs;
}

TEST(SequenceRunsTest, AnswersAsASetOfNumbersDoes) {
    // Clusters near both ends of the range and in the middle, in random order, with repeats,
    // so that runs grow at either end, merge across a closed gap and stay apart.
    std::mt19937 random(23);
    const uint32_t bases[] = {0, 1000, 0x7ffffff0u, 0xffffffc0u};
    std::uniform_int_distribution<uint32_t> offset(0, 63);
    std::uniform_int_distribution<std::size_t> base(0, 3);
    feed::CSequenceRuns runs;
    std::set<uint32_t> reference;
    for (int i = 0; i < 400; ++i) {
        const uint32_t n = bases[base(random)] + offset(random);
        EXPECT_EQ(runs.Add(n), reference.insert(n).second) << n;
        ASSERT_EQ(runs.Runs(), RunsOf(reference)) << "after " << n;
    }
    for (uint64_t from : {uint64_t(0), uint64_t(1010), uint64_t(0x7ffffff8u)})
        for (uint64_t to :
             {uint64_t(5), uint64_t(1040), uint64_t(0x80000020u), uint64_t(1) << 32}) {
            uint64_t absent = 0;
            if (to > from) {
                absent = to - from;
                for (uint32_t n : reference)
                    absent -= n >= from && n < to;
            }
            EXPECT_EQ(runs.CountAbsent(from, to), absent) << from << ".." << to;
        }
}

} // namespace
