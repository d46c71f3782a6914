#include "ipc/DatagramPool.h"
#include "fsm/ApplFsm.h"
#include "fsm/SignalNames.h"
#include "ipc/Sentences.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Receives one datagram of the given bytes into a buffer of the pool and offers it; the buffer
// the pool keeps it in, or null when refused.
unsigned char* Offer(CDatagramPool& pool, const std::string& bytes) {
    unsigned char* buffer = nullptr;
    if (pool.Take(1, &buffer) != 1)
        return nullptr;
    std::memcpy(buffer, bytes.data(), bytes.size());
    const std::size_t length = bytes.size();
    const bool wanted = true;
    pool.Admit(&buffer, &length, &wanted, 1);
    return buffer;
}

std::string Datagram(std::size_t n, std::size_t size) {
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>(n * 7 + i);
    return d;
}

// While nothing is written (a stalled disk), a queue of small datagrams fills its limit by their
// bytes, not a page each; every datagram keeps its bytes, and all the memory comes back, also
// the second time, when blocks kept resident (and, after a trim, given back) are filled again.
TEST(DatagramPool, ABacklogOfSmallDatagramsIsPackedByItsBytesAndComesBackWhole) {
    constexpr uint64_t kLimit = 4 << 20;
    CDatagramPool pool(kLimit);
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<std::pair<unsigned char*, std::string>> queued;
        for (std::size_t n = 0;; ++n) {
            const std::string d = Datagram(n + pass, 1400);
            unsigned char* kept = Offer(pool, d);
            if (!kept)
                break;
            queued.emplace_back(kept, d);
        }
        // A page each would be 1,024; packed, most of the limit holds 1,400-byte datagrams.
        EXPECT_GT(queued.size(), 2400u) << "pass " << pass;
        EXPECT_LE(pool.BytesInUse(), kLimit);
        EXPECT_EQ(pool.Refused(), pass + 1u);
        for (const auto& [buffer, bytes] : queued)
            ASSERT_EQ(std::string(reinterpret_cast<char*>(buffer), bytes.size()), bytes)
                << "pass " << pass;
        // Written in order, as the job thread would.
        for (auto& q : queued)
            pool.ReturnData(&q.first, 1);
        EXPECT_LE(pool.BytesInUse(), CDatagramPool::kBufferBytes); // at most the block being filled
        if (pass == 1)
            pool.Trim();
    }
}

// Everything a queued datagram costs counts against the limit: with the cost of its signal and
// queue slots charged, a backlog of tiny datagrams stops at the limit's bytes, not at the bytes
// of the datagrams alone; and datagrams just over 8 KiB are packed rather than charged three
// pages each. Every datagram given back returns its whole charge.
TEST(DatagramPool, EveryCostOfAQueuedDatagramIsChargedAndNoMoreThanItCosts) {
    constexpr uint64_t kLimit = 16 << 20;
    struct SCase {
        std::size_t size;
        std::size_t perDatagram;
        std::size_t atLeast; // datagrams the limit must hold
        std::size_t atMost;
    } cases[] = {
        // 16 bytes + 96: 149,796 if all were packed; the first MiB is a page each.
        {16, 96, 140000, 149796},
        // A page each would hold 16 MiB / 12,288 = 1,365; packed seven to a block, about 1,790.
        {8193, 96, 1700, 16u << 20 >> 13},
        // Past half a block, a buffer each: 15 pages and the overhead.
        {60000, 96, (16u << 20) / (61440 + 96), (16u << 20) / (61440 + 96)},
    };
    for (const SCase& c : cases) {
        CDatagramPool pool(kLimit, c.perDatagram);
        std::vector<unsigned char*> queued;
        for (std::size_t n = 0;; ++n) {
            unsigned char* kept = Offer(pool, Datagram(n, c.size));
            if (!kept)
                break;
            queued.push_back(kept);
        }
        EXPECT_GE(queued.size(), c.atLeast) << c.size << " bytes";
        EXPECT_LE(queued.size(), c.atMost) << c.size << " bytes";
        EXPECT_LE(pool.BytesInUse(), kLimit) << c.size << " bytes";
        for (unsigned char* buffer : queued)
            pool.ReturnData(&buffer, 1);
        EXPECT_LE(pool.BytesInUse(), CDatagramPool::kBufferBytes) << c.size << " bytes";
    }
}

// A buffer keeps the pages of the largest datagram it held until it is trimmed, and buffers are
// reused last in, first out: a smaller datagram in it is charged every page it holds, so that
// what is resident for the queue never passes the limit, however the sizes mix.
TEST(DatagramPool, ABufferIsChargedEveryPageItHoldsNotOnlyItsDatagramsPages) {
    constexpr uint64_t kLimit = 8 << 20;
    constexpr std::size_t kPer = 96;
    CDatagramPool pool(kLimit, kPer);
    // Large ones first (60,000 bytes: 15 pages), all given back, then 9 KiB ones (3 pages, not
    // packed while the queue is short) in the same buffers.
    std::vector<unsigned char*> large;
    for (std::size_t n = 0; n < 100; ++n)
        large.push_back(Offer(pool, Datagram(n, 60000)));
    for (unsigned char* buffer : large)
        pool.ReturnData(&buffer, 1);
    unsigned char* reused = Offer(pool, Datagram(0, 9 * 1024));
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(pool.BytesInUse(), 15 * 4096 + kPer);
    pool.ReturnData(&reused, 1);
}

// Large datagrams and a shallow queue are not copied: each stays in the buffer it came in.
TEST(DatagramPool, AShallowQueueAndLargeDatagramsStayWhereTheyWereReceived) {
    CDatagramPool pool(64 << 20);
    for (std::size_t size : {std::size_t{1400}, std::size_t{60000}}) {
        unsigned char* buffer = nullptr;
        ASSERT_EQ(pool.Take(1, &buffer), 1u);
        unsigned char* received = buffer;
        const bool wanted = true;
        pool.Admit(&buffer, &size, &wanted, 1);
        EXPECT_EQ(buffer, received);
        pool.ReturnData(&buffer, 1);
    }
    EXPECT_EQ(pool.BytesInUse(), 0u);
}

// A machine whose queue only fills: what datagrams cost while a stalled job thread leaves them
// queued.
class CQueueOnly : public CApplFsm<CQueueOnly, CORMSignal> {
  public:
    CQueueOnly() : CApplFsm("QUEUE", 1, kTable, gSignalNames, nullptr, 0) {}

  private:
    static const SFsmTransition<CQueueOnly, CORMSignal> kRows[];
    static const SFsmState<CQueueOnly, CORMSignal> kTable[];
};
const SFsmTransition<CQueueOnly, CORMSignal> CQueueOnly::kRows[] = {{0, 1, nullptr}};
const SFsmState<CQueueOnly, CORMSignal> CQueueOnly::kTable[] = {{kRows, "QUEUED"}};

// The per-datagram charge is an upper bound of what a queued datagram really takes on the heap
// beside its buffer (its run, signal and queue slot, as the allocator counts them), however the
// datagrams of a receive round make runs: a trickle between commands queues runs of one.
TEST(DatagramPool, TheChargePerDatagramCoversWhatItsRunTakesInTheQueue) {
    constexpr std::size_t kDatagrams = 4160; // past a power of two: the ring at twice the size
    for (const std::size_t runLength : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
        CDatagramPool pool(512u << 20, kQueuedDatagramOverhead);
        CQueueOnly machine;
        machine.StartWithoutThreads();
        const std::string datagram = "0000#DAX" + std::string(56, 'x');
        std::vector<std::size_t> lengths(runLength, datagram.size());
        std::vector<unsigned char*> buffers(runLength);
        const struct mallinfo2 before = mallinfo2();
        for (std::size_t sent = 0; sent < kDatagrams; sent += runLength) {
            ASSERT_EQ(pool.Take(runLength, buffers.data()), runLength);
            for (unsigned char* buffer : buffers)
                std::memcpy(buffer, datagram.data(), datagram.size());
            ForwardDatagrams(machine, pool, buffers.data(), lengths.data(), runLength, true);
        }
        const struct mallinfo2 after = mallinfo2();
        if (after.uordblks <= before.uordblks)
            GTEST_SKIP() << "the allocator does not count its chunks (a sanitizer's?)";
        const double perDatagram = double(after.uordblks - before.uordblks) / kDatagrams;
        EXPECT_LE(perDatagram, double(kQueuedDatagramOverhead)) << "runs of " << runLength;
        EXPECT_EQ(pool.Refused(), 0u);
        machine.StopThreads();
        EXPECT_TRUE(machine.DiscardQueued());
        EXPECT_LE(pool.BytesInUse(), CDatagramPool::kBufferBytes) << "runs of " << runLength;
    }
}

} // namespace
