// The ring's count of the datagrams the receiving thread took off its sockets and has not yet
// put in a published record: a kill at any point of a receive round's life leaves the next
// start exactly that count, the datagrams held over for a command included.
#include "ipc/DatagramRing.h"

#include "tests/support/MemoryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

void Append(CDatagramRing& ring, uint16_t kind, uint32_t count) {
    const std::string bytes(100, 'd');
    for (uint32_t i = 0; i < count; ++i)
        ring.Append(kind, reinterpret_cast<const unsigned char*>(bytes.data()), 100, 1);
}

// A step of the receiving thread, and what a kill right after it leaves the next start.
struct SStep {
    const char* what;
    std::function<void(CDatagramRing&)> act;
    uint64_t unpublished; // datagrams taken and not in a published record
    uint64_t records;     // records published
};

const std::vector<SStep>& Steps() {
    static const std::vector<SStep> steps = {
        {"a receive took 16", [](CDatagramRing& r) { r.Taken(16); }, 16, 0},
        {"10 of them appended, 6 held over for a command",
         [](CDatagramRing& r) {
             r.HandedOn(10);
             Append(r, ring::kDatagram, 10);
         },
         16, 0},
        {"published, 6 still held", [](CDatagramRing& r) { r.Publish(); }, 6, 10},
        {"the command placed and published",
         [](CDatagramRing& r) {
             Append(r, ring::kCommand, 1);
             r.Publish();
         },
         6, 11},
        {"the next receive took 16", [](CDatagramRing& r) { r.Taken(16); }, 22, 11},
        {"all 22 appended and published",
         [](CDatagramRing& r) {
             r.HandedOn(22);
             Append(r, ring::kDatagram, 22);
             r.Publish();
         },
         0, 33},
        {"a receive of 3 all held, nothing published",
         [](CDatagramRing& r) {
             r.Taken(3);
             r.Publish();
         },
         3, 33},
        {"handed on, none of them a DAX datagram",
         [](CDatagramRing& r) {
             r.HandedOn(3);
             r.Publish();
         },
         0, 33},
    };
    return steps;
}

class RingHandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (m_dir.Path().empty())
            GTEST_SKIP() << "no memory file system at /dev/shm";
    }
    // Runs the steps up to and with last in a child of the name that is then killed.
    static void KilledAfter(const std::string& name, std::size_t last) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto ring = CDatagramRing::Open(name, 2 * kMiB, nullptr);
            if (!ring || !ring->Lasting())
                ::_exit(3);
            ring->Join(0, true, true);
            for (std::size_t i = 0; i <= last; ++i)
                Steps()[i].act(*ring);
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    }
    std::string PathOf(const std::string& name) const {
        return m_dir.Path() + "/" + name + ".ring";
    }
    MemoryDirectory m_dir;
};

} // namespace

TEST_F(RingHandTest, AKillAtAnyStepLeavesExactlyWhatWasTakenAndNotPublishedCounted) {
    for (std::size_t last = 0; last < Steps().size(); ++last) {
        const SStep& step = Steps()[last];
        const std::string name = "HAND" + std::to_string(last);
        KilledAfter(name, last);
        {
            auto ring = CDatagramRing::Open(name, 2 * kMiB, nullptr);
            ASSERT_TRUE(ring && ring->Lasting()) << step.what;
            EXPECT_EQ(ring->Left().unpublished, step.unpublished) << step.what;
            EXPECT_EQ(ring->Left().records, step.records) << step.what;
        }
        // Told once: the start after that one finds its own empty hand.
        auto again = CDatagramRing::Open(name, 2 * kMiB, nullptr);
        ASSERT_TRUE(again) << step.what;
        EXPECT_EQ(again->Left().unpublished, 0u) << step.what;
    }
}

// A kill between a publication's two stores (the count for the new head, then the head): the
// head it leaves still finds the count that goes with it, the datagrams held and those appended
// and not published alike.
TEST_F(RingHandTest, AKillInsideAPublicationCountsForTheHeadItLeft) {
    constexpr std::size_t kPublished = 2; // "published, 6 still held"
    KilledAfter("TORN", kPublished);
    const std::string path = PathOf("TORN");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, ring::kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    auto* header = static_cast<ring::SHeader*>(map);
    const uint64_t head = header->producer.head.load();
    ASSERT_GT(head, 0u);
    // The word that does not go with the head is the one the head before had.
    uint64_t count = 0;
    const int current = ring::HandFor(header->producer.hand[0].load(), head, count) ? 0 : 1;
    ASSERT_TRUE(ring::HandFor(header->producer.hand[current].load(), head, count));
    const uint64_t before = header->producer.hand[1 - current].load() >> 16;
    ASSERT_LT(before, head);
    header->producer.head.store(before); // as if the head's store had not come
    ::munmap(map, ring::kHeaderBytes);

    auto ring = CDatagramRing::Open("TORN", 2 * kMiB, nullptr);
    ASSERT_TRUE(ring && ring->Lasting());
    EXPECT_EQ(ring->Left().unpublished, Steps()[kPublished - 1].unpublished);
    EXPECT_EQ(ring->Left().records, 0u);
}

// The count shares one store with the head it goes with, whatever the head.
TEST(RingHandWord, TellsItsHeadFromTheOneBeforeAndSaturates) {
    struct SCase {
        uint64_t head, count, askedHead;
        bool matches;
        uint64_t read;
    };
    const SCase cases[] = {
        {0, 0, 0, true, 0},
        {4096, 16, 4096, true, 16},
        {4096, 16, 4104, false, 0},
        {(uint64_t{1} << 48) + 8, 5, (uint64_t{1} << 48) + 8, true, 5}, // past 48 bits of head
        {8, 70000, 8, true, ring::kHandMask},                           // saturates
    };
    for (const SCase& c : cases) {
        uint64_t read = 0;
        EXPECT_EQ(ring::HandFor(ring::HandWord(c.head, c.count), c.askedHead, read), c.matches)
            << c.head << " " << c.askedHead;
        EXPECT_EQ(read, c.read) << c.head;
    }
    uint64_t read = 0;
    for (uint64_t head : {uint64_t{0}, uint64_t{8}, uint64_t{1} << 40})
        EXPECT_FALSE(ring::HandFor(ring::kNoHand, head, read)) << head;
}
