// The checksum of a log file, hashed on a thread of its own from the written datagrams' buffers:
// it covers exactly the records written, in order, gives every buffer back once, and never makes
// the writer wait.
#include "logger/WrittenDigest.h"

#include "fsm/SignalDataOwner.h"
#include "ipc/DatagramQueue.h"
#include "platform/ChecksumSidecar.h"
#include "platform/RecordFile.h"
#include "platform/ThreadPriority.h"
#include "tests/platform/TempRoot.h"
#include "tests/support/CountingOwner.h"
#include "tests/support/ShaCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Buffers lent to the records, counted as the pool's are; can hold whoever gives them back.
class Lender : public testsupport::CountingOwner {
  public:
    unsigned char* Lend(const std::string& bytes) { return Buffer(bytes); }
    void ReturnData(unsigned char* const* buffers, std::size_t count) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held.wait(lock, [this] { return !m_hold || std::this_thread::get_id() == m_holder; });
            m_returnedBy = std::this_thread::get_id();
            m_returnerNice = platform::ThisThreadNice();
        }
        CountingOwner::ReturnData(buffers, count);
    }
    // Holds every thread but the caller's.
    void Hold(bool hold) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = hold;
            m_holder = std::this_thread::get_id();
        }
        m_held.notify_all();
    }
    std::thread::id ReturnedBy() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_returnedBy;
    }
    int ReturnerNice() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_returnerNice;
    }

  private:
    std::mutex m_mutex;             // guards the rest
    std::condition_variable m_held; // Hold(false) lets the held go on
    bool m_hold = false;            // threads but m_holder wait in ReturnData
    std::thread::id m_holder;       // the thread Hold left free
    std::thread::id m_returnedBy;   // the thread that gave back last
    int m_returnerNice = 0;         // its nice value
};

std::string Record(int file, int i) {
    // From 1 byte to a datagram of 60,000, so that hash blocks split records every which way.
    static const int kSizes[] = {1, 63, 64, 65, 1400, 8192, 60000, 7};
    return std::string(kSizes[i % 8] + file, static_cast<char>('a' + (i + file) % 26));
}

using testsupport::ShaCheck;

// Files written and hashed as the logger does it, in batches of every size, the writes going on
// while earlier batches are hashed; sha256sum agrees with each file's checksum file.
TEST(WrittenDigest, CoversExactlyTheRecordsOfEachFileInOrderAndGivesEveryBufferBackOnce) {
    TempRoot root;
    Lender lender;
    CWrittenDigest digest;
    platform::RecordFile file;
    for (int f = 0; f < 3; ++f) {
        const std::string name = "file" + std::to_string(f) + ".dax";
        const std::string path = root.Path() + "/" + name;
        ASSERT_EQ(file.CreateExclusive(path), 0);
        ASSERT_TRUE(digest.Start());
        std::vector<SWrittenRecord> batch;
        int written = 0;
        for (std::size_t size : {1, 2, 64, 5, 17, 3}) {
            for (std::size_t k = 0; k < size; ++k, ++written) {
                const std::string bytes = Record(f, written);
                ASSERT_EQ(file.Append(bytes.data(), bytes.size()), 0);
                if (written % 5 == 4) { // from the heap, deleted once hashed
                    auto* heap = new unsigned char[bytes.size()];
                    std::copy(bytes.begin(), bytes.end(), heap);
                    batch.push_back({heap, static_cast<int32_t>(bytes.size()), nullptr});
                } else {
                    batch.push_back(
                        {lender.Lend(bytes), static_cast<int32_t>(bytes.size()), &lender});
                }
            }
            digest.Take(batch);
            EXPECT_TRUE(batch.empty());
        }
        const std::string hex = digest.Finish();
        ASSERT_EQ(file.Close(), 0);
        ASSERT_EQ(hex.size(), 64u);
        ASSERT_EQ(platform::WriteSidecar(path, hex), 0);
        EXPECT_EQ(ShaCheck(root.Path(), name + ".sha256"), 0) << "file " << f;
        EXPECT_TRUE(lender.AllBackOnce()) << "file " << f << ": all hashed before Finish returned";
    }
    EXPECT_EQ(digest.Finish(), "") << "finished: no digest until the next Start";
}

// The writer hands records on and goes on while the hash thread is held; the digest then still
// comes out whole. Without a running digest, records go back at once on the caller's thread. The
// hash thread runs at the writer's priority: at a lower one, other processes would starve it.
TEST(WrittenDigest, TakeNeverWaitsForTheHashAndWithoutADigestGivesBackAtOnce) {
    Lender lender;
    CWrittenDigest digest;
    std::vector<SWrittenRecord> batch;
    batch.push_back({lender.Lend("x"), 1, &lender});
    digest.Take(batch);
    EXPECT_EQ(lender.Returned(), 1u) << "no digest running";
    EXPECT_EQ(lender.ReturnedBy(), std::this_thread::get_id());

    ASSERT_TRUE(digest.Start());
    lender.Hold(true); // the hash thread stops where it gives the first batch back
    std::string all;
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            const std::string bytes = Record(0, i);
            all += bytes;
            std::vector<SWrittenRecord> one{
                {lender.Lend(bytes), static_cast<int32_t>(bytes.size()), &lender}};
            digest.Take(one);
        }
    });
    const bool wentOn = writer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const std::size_t returnedWhileHeld = lender.Returned();
    lender.Hold(false);
    ASSERT_TRUE(wentOn) << "Take waited for the held hash thread";
    EXPECT_EQ(returnedWhileHeld, 1u) << "nothing given back while the hash thread is held";
    const std::string hex = digest.Finish();
    EXPECT_TRUE(lender.AllBackOnce());
    EXPECT_NE(lender.ReturnedBy(), std::this_thread::get_id()) << "hashed buffers go back there";
    EXPECT_EQ(lender.ReturnerNice(), platform::ThisThreadNice()) << "the writer's priority";
    platform::Sha256 whole;
    ASSERT_TRUE(whole.Reset());
    whole.Update(all.data(), all.size());
    EXPECT_EQ(hex, whole.FinishHex());
}

// A hash that falls behind by the lag limit gives the file's checksum up rather than hold the
// queue: what waits goes back at once, so does all that comes after, and the file has no digest;
// the next file's digest starts afresh.
TEST(WrittenDigest, AHashThatFallsBehindByTheLagLimitGivesTheChecksumUp) {
    Lender lender;
    CWrittenDigest digest(1000);
    ASSERT_TRUE(digest.Start());
    lender.Hold(true); // the hash thread stops where it gives the first batch back
    std::size_t lent = 0;
    auto take = [&](int size) {
        std::vector<SWrittenRecord> one{
            {lender.Lend(std::string(std::size_t(size), 'x')), size, &lender}};
        ++lent;
        digest.Take(one);
    };
    for (int i = 0; i < 3; ++i)
        take(300); // 900 bytes held: within the limit
    EXPECT_FALSE(digest.GaveUp());
    take(300); // 1,200: given up
    EXPECT_TRUE(digest.GaveUp());
    // All but what the held thread took are back, on this thread.
    EXPECT_GE(lender.Returned(), lent - 3);
    take(5000); // given up: straight back
    EXPECT_GE(lender.Returned(), lent - 3);
    lender.Hold(false);
    EXPECT_EQ(digest.Finish(), "");
    ASSERT_TRUE(digest.Start());
    EXPECT_FALSE(digest.GaveUp());
    take(10);
    EXPECT_EQ(digest.Finish().size(), 64u);
    EXPECT_TRUE(lender.AllBackOnce());
}

} // namespace

namespace {

// A 1,400-byte DAX datagram numbered n.
std::string Datagram(uint32_t n) {
    std::string d(1400, static_cast<char>('a' + n % 26));
    std::memcpy(&d[0], &n, sizeof n);
    std::memcpy(&d[4], "#DAX", 4);
    return d;
}

} // namespace

// The hash reads the written datagrams where they lie in the ring, from a place of its own: the
// writer passes them at once, so a hash held back never makes the receiving thread refuse one.
// When the receiving thread needs the room, the hash is told to give its place up and the file's
// checksum is not known; otherwise it covers exactly the bytes written. The next file's digest
// starts afresh.
TEST(WrittenDigest, TheHashYieldsItsPlaceInTheRingAndNeverHoldsTheWriter) {
    struct SCase {
        const char* what;
        uint32_t datagrams; // written while the hash is held back
        bool givenUp;
    };
    const SCase cases[] = {
        {"a lag the ring has room for", 1000, false},
        {"a lag past the ring's size", 6000, true},
    };
    for (const SCase& c : cases) {
        CDatagramQueue queue(CDatagramRing::InMemory("DIGEST", 4 << 20), nullptr);
        CDatagramRing& ring = queue.Ring();
        ring.Join(0, true, true);
        Lender lender;
        CWrittenDigest digest(0, SDigestPlace{&ring, ring::kHashSlot});
        ASSERT_TRUE(digest.Start());
        std::string all;
        // A heap record first, where the hash thread is held once it hashed it.
        lender.Hold(true);
        std::vector<SWrittenRecord> batch{{lender.Lend("first"), 5, &lender}};
        all += "first";
        digest.Take(batch);
        std::size_t refused = 0;
        for (uint32_t n = 0; n < c.datagrams; n += 16) {
            std::vector<std::string> bytes;
            unsigned char* buffers[16];
            std::size_t lengths[16];
            for (uint32_t i = 0; i < 16; ++i) {
                bytes.push_back(Datagram(n + i));
                buffers[i] = reinterpret_cast<unsigned char*>(&bytes.back()[0]);
                lengths[i] = bytes.back().size();
            }
            queue.Taken(16);
            refused += queue.AppendBatch(buffers, lengths, 16, nullptr).refused;
            // The writer: every record written and handled, then handed to the hash.
            CDatagramRing::SRecord record;
            while (queue.Read(record, queue.Published())) {
                all.append(reinterpret_cast<const char*>(record.bytes), record.length);
                queue.Handled(record.position, record.end);
                batch.push_back({const_cast<unsigned char*>(record.bytes),
                                 static_cast<int32_t>(record.length), &queue, record.position,
                                 record.end});
            }
            digest.Take(batch);
            EXPECT_EQ(queue.BytesQueued(), 0u) << c.what << ": the writer passed them at once";
        }
        EXPECT_EQ(refused, 0u) << c.what;
        lender.Hold(false);
        const std::string hex = digest.Finish();
        EXPECT_EQ(digest.GaveUp(), c.givenUp) << c.what;
        if (c.givenUp) {
            EXPECT_EQ(hex, "") << c.what;
        } else {
            platform::Sha256 whole;
            ASSERT_TRUE(whole.Reset());
            whole.Update(reinterpret_cast<const unsigned char*>(all.data()), all.size());
            EXPECT_EQ(hex, whole.FinishHex()) << c.what;
        }
        EXPECT_TRUE(lender.AllBackOnce()) << c.what;
        // The next file: its own place, its own digest.
        ASSERT_TRUE(digest.Start());
        EXPECT_FALSE(digest.GaveUp());
        std::vector<SWrittenRecord> next{{lender.Lend("next"), 4, &lender}};
        digest.Take(next);
        EXPECT_EQ(digest.Finish().size(), 64u) << c.what;
        EXPECT_EQ(ring.ReadAt(0), ring.Head()) << c.what;
    }
}
