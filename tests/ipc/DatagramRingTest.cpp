#include "ipc/DatagramRing.h"
#include "ipc/RingCheck.h"

#include "tests/fsm/Eventually.h"
#include "tests/support/MemoryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Allocations of the whole test binary, counted while g_counting is set. The replacements
// below pair malloc with free throughout, which the compiler cannot see at every call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
// Every other plain form too: a library's nothrow or array new must meet the free above, not the
// runtime's own delete (AddressSanitizer reports the mismatch).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The bytes of record n: its number and a pattern, length decided by n.
std::string Bytes(uint64_t n, std::size_t length) {
    std::string d(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        d[i] = static_cast<char>(n * 31 + i * 7);
    if (length >= 8)
        std::memcpy(&d[0], &n, 8);
    return d;
}

bool Put(CDatagramRing& ring, uint64_t n, std::size_t length, uint16_t kind = ring::kDatagram) {
    const std::string d = Bytes(n, length);
    return ring.Append(kind, reinterpret_cast<const unsigned char*>(d.data()),
                       static_cast<uint32_t>(length), int64_t(n) * 1000, n, n + 1);
}

std::string Text(const CDatagramRing::SRecord& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes), r.length);
}

// Warnings a ring's opening gave.
struct Told {
    std::vector<std::string> lines;
    CDatagramRing::Tell Sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    std::string All() const {
        std::string all;
        for (const auto& l : lines)
            all += l;
        return all;
    }
};

// What a later process would say of the file at path: empty when it trusts it.
std::string Problem(const std::string& path, const std::string& name) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    void* map = ::mmap(nullptr, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return "cannot map";
    std::string problem = ring::RingProblem(static_cast<const unsigned char*>(map),
                                            uint64_t(st.st_size), ::geteuid(), name);
    ::munmap(map, st.st_size);
    return problem;
}

class DatagramRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (m_dir.Path().empty())
            GTEST_SKIP() << "no memory file system at /dev/shm";
    }
    std::string PathOf(const std::string& name) const {
        return m_dir.Path() + "/" + name + ".ring";
    }
    std::unique_ptr<CDatagramRing> Open(const std::string& name, uint64_t capacity,
                                        Told* told = nullptr) {
        Told ignored;
        return CDatagramRing::Open(name, capacity, (told ? told : &ignored)->Sink());
    }
    MemoryDirectory m_dir;
};

} // namespace

// What was published reaches the writer in order, each record with its kind, bytes, time and
// marks, read in place; what was appended but not published is not seen.
TEST_F(DatagramRingTest, PublishedRecordsReachTheReaderInOrderWithTheirFields) {
    auto ring = Open("ORDER", 4 * kMiB);
    ASSERT_TRUE(ring && ring->Lasting());
    ring->Join(0, true, true);
    CDatagramRing::SRecord r;
    ASSERT_TRUE(Put(*ring, 1, 1400));
    ASSERT_TRUE(Put(*ring, 2, 23, ring::kCommand));
    ASSERT_TRUE(Put(*ring, 3, 0, ring::kTally));
    EXPECT_FALSE(ring->Read(0, r)) << "nothing is seen before it is published";
    ring->Publish();
    ASSERT_TRUE(Put(*ring, 4, 65535));
    const uint16_t kinds[] = {ring::kDatagram, ring::kCommand, ring::kTally};
    const std::size_t lengths[] = {1400, 23, 0};
    for (uint64_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(ring->Read(0, r)) << n;
        EXPECT_EQ(r.kind, kinds[n - 1]);
        EXPECT_EQ(Text(r), Bytes(n, lengths[n - 1]));
        EXPECT_EQ(r.time, int64_t(n) * 1000);
        EXPECT_EQ(r.marks[0], n);
        EXPECT_EQ(r.marks[1], n + 1);
        ring->Pass(0, r.end);
    }
    EXPECT_FALSE(ring->Read(0, r));
    ring->Publish();
    ASSERT_TRUE(ring->Read(0, r));
    EXPECT_EQ(Text(r), Bytes(4, 65535));
    EXPECT_EQ(ring->Capacity(), 4 * kMiB);
    EXPECT_EQ(Problem(ring->Path(), "ORDER"), "");
}

// Many laps of records of every size through the smallest ring, read in uneven steps: every
// record arrives whole and in order, the end of the data area is never split, and at every
// step the file is one that a later process would trust.
TEST_F(DatagramRingTest, WrapsAroundManyTimesWithoutSplittingOrLosingARecord) {
    auto ring = Open("LAPS", kMiB);
    ASSERT_TRUE(ring && ring->Lasting());
    ring->Join(0, true, true);
    std::mt19937 random(7);
    std::vector<std::size_t> lengths;
    uint64_t appended = 0, read = 0;
    uint64_t streamed = 0;
    CDatagramRing::SRecord r;
    while (streamed < 40 * kMiB) {
        // Fill in a burst until refused or the burst ends.
        const int burst = 1 + int(random() % 40);
        for (int i = 0; i < burst; ++i) {
            const std::size_t length = random() % 4 == 0 ? random() % 65536 : 1 + random() % 2000;
            if (!Put(*ring, appended, length))
                break;
            lengths.push_back(length);
            ++appended;
            streamed += length;
        }
        ring->Publish();
        if (random() % 8 == 0) {
            ASSERT_EQ(Problem(ring->Path(), "LAPS"), "") << "after " << appended;
        }
        const int reads = int(random() % 50);
        for (int i = 0; i < reads && ring->Read(0, r); ++i) {
            ASSERT_EQ(Text(r), Bytes(read, lengths[read])) << "record " << read;
            ASSERT_LE(r.position % ring->Capacity() + r.end - r.position, ring->Capacity());
            ++read;
            ring->Pass(0, r.end);
        }
    }
    while (ring->Read(0, r)) {
        ASSERT_EQ(Text(r), Bytes(read, lengths[read]));
        ++read;
    }
    EXPECT_EQ(read, appended);
    EXPECT_GT(appended, 4000u); // about 40 laps
}

// The writer holds its place: a ring it has not passed is full, and a record refused is never
// half there; once it passes, the room is back. A reader that yields gives its place up
// instead of making the producer refuse, but not when the writer is what fills the ring.
TEST_F(DatagramRingTest, TheWriterHoldsItsPlaceAndAYieldingReaderGivesItsUp) {
    auto ring = Open("PLACES", kMiB);
    ASSERT_TRUE(ring);
    ring->Join(0, true, true);
    ring->Join(1, false);
    CDatagramRing::SRecord r;
    uint64_t n = 0;
    while (Put(*ring, n, 1400))
        ++n;
    ring->Publish();
    EXPECT_GT(n, 620u); // all but the room kept for commands
    EXPECT_LE(n * ring::RecordBytes(1400), kMiB);
    EXPECT_FALSE(ring->GaveUp(1)) << "the writer fills the ring, not the reader that yields";
    EXPECT_FALSE(Put(*ring, n, 1400));
    EXPECT_LE(n * ring::RecordBytes(1400), kMiB - ring::kCommandRoom);
    // Full of datagrams, it still takes their tally and the commands that follow, the largest too.
    const uint64_t datagrams = n;
    ASSERT_TRUE(Put(*ring, n++, 0, ring::kTally));
    ASSERT_TRUE(Put(*ring, n++, ring::kMaxLength, ring::kCommand));
    ASSERT_TRUE(Put(*ring, n++, 20, ring::kCommand));
    ring->Publish();

    // The writer passes everything; the other reader reads nothing and is passed.
    uint64_t written = 0;
    while (ring->Read(0, r)) {
        if (written < datagrams) {
            ASSERT_EQ(Text(r), Bytes(written, 1400));
        }
        ++written;
        ring->Pass(0, r.end);
    }
    EXPECT_EQ(written, n);
    EXPECT_EQ(r.kind, ring::kCommand);
    for (int lap = 0; lap < 5; ++lap) {
        for (int i = 0; i < 600; ++i, ++n)
            ASSERT_TRUE(Put(*ring, n, 1400)) << "refused at " << n << " with the writer passed";
        ring->Publish();
        while (ring->Read(0, r))
            ring->Pass(0, r.end);
    }
    EXPECT_TRUE(ring->GaveUp(1));
    // Back in, it reads what comes next.
    ring->Join(1, false);
    EXPECT_FALSE(ring->GaveUp(1));
    ASSERT_TRUE(Put(*ring, n, 99));
    ring->Publish();
    ASSERT_TRUE(ring->Read(1, r));
    EXPECT_EQ(Text(r), Bytes(n, 99));
}

// A process killed at any point of a record's life leaves the next one of its name what it had
// not written, in order, the records it took and had not published counted, the write under
// way and its file named; nothing published is lost, nothing passed comes back.
TEST_F(DatagramRingTest, WhatAKilledProcessLeftIsThereForTheNext) {
    enum EPoint { BeforeTaken, AfterTaken, AfterPublish, WhileWriting, AfterPass };
    const char* names[] = {"before taken", "after taken", "after publish", "while writing",
                           "after pass"};
    for (int point = BeforeTaken; point <= AfterPass; ++point) {
        const std::string name = "KILL" + std::to_string(point);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Told told;
            auto ring = CDatagramRing::Open(name, 2 * kMiB, told.Sink());
            if (!ring || !ring->Lasting())
                ::_exit(3);
            ring->Join(0, true, true);
            ring->WritingTo(7, 4242, 99, "/data/dax/file one.dax");
            for (uint64_t n = 0; n < 100; ++n)
                Put(*ring, n, 1000 + n);
            ring->Publish();
            CDatagramRing::SRecord r;
            for (int i = 0; i < 40 && ring->Read(0, r); ++i)
                ring->Pass(0, r.end); // 40 written
            if (point == BeforeTaken)
                ::kill(::getpid(), SIGKILL);
            ring->Taken(16);
            ring->HandedOn(16);
            for (uint64_t n = 100; n < 116; ++n)
                Put(*ring, n, 500);
            if (point == AfterTaken)
                ::kill(::getpid(), SIGKILL);
            ring->Publish();
            if (point == AfterPublish)
                ::kill(::getpid(), SIGKILL);
            CDatagramRing::SRecord second;
            ring->Read(0, r);
            ring->Read(0, second);
            ring->Writing(r.position, second.end, 123456);
            if (point == WhileWriting)
                ::kill(::getpid(), SIGKILL);
            ring->Pass(0, second.end);
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << names[point] << " exit " << WEXITSTATUS(status);

        Told told;
        auto ring = Open(name, 2 * kMiB, &told);
        ASSERT_TRUE(ring && ring->Lasting()) << names[point];
        EXPECT_EQ(told.All(), "") << names[point];
        const auto& left = ring->Left();
        const bool published = point >= AfterPublish;
        const uint64_t firstLeft = point == AfterPass ? 42 : 40;
        const uint64_t lastLeft = published ? 116 : 100;
        EXPECT_EQ(left.records, lastLeft - firstLeft) << names[point];
        EXPECT_EQ(left.unpublished, point == AfterTaken ? 16u : 0u) << names[point];
        EXPECT_EQ(left.writing, point == WhileWriting) << names[point];
        if (point == WhileWriting) {
            EXPECT_EQ(left.offset, 123456u);
        }
        EXPECT_EQ(left.inode, 4242u);
        EXPECT_EQ(left.device, 7u);
        EXPECT_EQ(left.born, 99);
        EXPECT_EQ(left.path, "/data/dax/file one.dax");
        ring->Join(0, true, true);
        CDatagramRing::SRecord r;
        for (uint64_t n = firstLeft; n < lastLeft; ++n) {
            ASSERT_TRUE(ring->Read(0, r)) << names[point] << " record " << n;
            ASSERT_EQ(Text(r), Bytes(n, n < 100 ? 1000 + n : 500)) << names[point];
            ring->Pass(0, r.end);
        }
        EXPECT_FALSE(ring->Read(0, r)) << names[point];
        // And it goes on where the last one stopped.
        ASSERT_TRUE(Put(*ring, 999, 10));
        ring->Publish();
        ASSERT_TRUE(ring->Read(0, r));
        EXPECT_EQ(Text(r), Bytes(999, 10));
    }
}

// A ring another process left that does not check is set aside with a warning and none of it
// is handled: damage anywhere in its header or in a record not yet written, a file cut short
// or grown, another owner, a file others may write, one made for another name. Damage where
// every reader has passed is no reason to distrust it.
TEST_F(DatagramRingTest, ARingThatDoesNotCheckIsSetAsideAndNotTrusted) {
    const std::string name = "DAMAGE";
    const std::string path = PathOf(name);
    // A ring with 60 records of which the writer passed 20.
    auto make = [&] {
        ::unlink(path.c_str());
        auto ring = Open(name, kMiB);
        ring->Join(0, true, true);
        for (uint64_t n = 0; n < 60; ++n)
            Put(*ring, n, 3000);
        ring->Publish();
        CDatagramRing::SRecord r;
        for (int i = 0; i < 20 && ring->Read(0, r); ++i)
            ring->Pass(0, r.end);
    };
    auto flip = [&](uint64_t offset) {
        const int fd = ::open(path.c_str(), O_RDWR);
        unsigned char byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, off_t(offset)), 1);
        byte ^= static_cast<unsigned char>(1 + offset % 255);
        ASSERT_EQ(::pwrite(fd, &byte, 1, off_t(offset)), 1);
        ::close(fd);
    };
    const uint64_t record = ring::RecordBytes(3000);
    const uint64_t live = 4096 + 20 * record, end = 4096 + 60 * record;
    auto setAside = [&](const std::string& what, const std::string& reason) {
        Told told;
        auto ring = Open(name, kMiB, &told);
        ASSERT_TRUE(ring && ring->Lasting()) << what;
        EXPECT_EQ(ring->Left().records, 0u) << what;
        EXPECT_NE(told.All().find("not trusted"), std::string::npos) << what << told.All();
        EXPECT_NE(told.All().find(reason), std::string::npos) << what << told.All();
        struct stat st {};
        EXPECT_EQ(::stat((path + ".bad").c_str(), &st), 0) << what;
        ring->Join(0, true, true);
        CDatagramRing::SRecord r;
        EXPECT_FALSE(ring->Read(0, r)) << what;
    };

    std::mt19937 random(41);
    for (int i = 0; i < 30; ++i) {
        make();
        // The fixed header, or any byte of a record not yet written.
        const uint64_t offset =
            i < 6 ? random() % sizeof(ring::SFixed) : live + random() % (end - live);
        flip(offset);
        setAside("byte " + std::to_string(offset), "");
    }
    for (int i = 0; i < 5; ++i) {
        make();
        flip(4096 + random() % (20 * record)); // passed by the writer
        Told told;
        auto ring = Open(name, kMiB, &told);
        EXPECT_EQ(told.All(), "") << "damage behind the writer";
        EXPECT_EQ(ring->Left().records, 40u);
    }
    struct SCase {
        std::string what;
        std::function<void()> spoil;
        std::string reason;
    };
    const std::vector<SCase> cases = {
        {"cut short", [&] { ASSERT_EQ(::truncate(path.c_str(), off_t(end - 4096)), 0); }, "size"},
        {"cut to its header", [&] { ASSERT_EQ(::truncate(path.c_str(), 4096), 0); }, "size"},
        {"grown", [&] { ASSERT_EQ(::truncate(path.c_str(), off_t(4096 + kMiB + 4096)), 0); },
         "size"},
        {"another owner", [&] { ASSERT_EQ(::chown(path.c_str(), 4242, -1), 0); },
         "owned by user 4242"},
        {"others may write", [&] { ::chmod(path.c_str(), 0666); }, "others may write"},
        {"the head torn",
         [&] {
             const int fd = ::open(path.c_str(), O_RDWR);
             const uint64_t torn = 60 * record - 8;
             ASSERT_EQ(::pwrite(fd, &torn, 8, off_t(offsetof(ring::SHeader, producer))), 8);
             ::close(fd);
         },
         "the record at"},
    };
    for (const SCase& c : cases) {
        if (c.what == "another owner" && ::geteuid() != 0)
            continue;
        make();
        c.spoil();
        setAside(c.what, c.reason);
    }
    // Another name's ring copied over this one's.
    make();
    { auto other = Open("OTHER", kMiB); }
    ::rename(PathOf("OTHER").c_str(), path.c_str());
    setAside("another name", "another process name");
}

// Whatever a hostile or damaged file holds, anywhere (its positions too), opening it never
// crashes or hangs, and what is handed on from a ring that is trusted is only ever records that
// were written to it, whole and in their order.
TEST_F(DatagramRingTest, AHostileRingNeverHandsOnAnythingThatWasNotWritten) {
    const std::string name = "HOSTILE";
    const std::string path = PathOf(name);
    std::mt19937 random(4141);
    int setAside = 0, trusted = 0;
    for (int trial = 0; trial < 300; ++trial) {
        ::unlink(path.c_str());
        ::unlink((path + ".bad").c_str());
        {
            auto ring = Open(name, kMiB);
            ring->Join(0, true, true);
            for (uint64_t n = 0; n < 300; ++n) // more than a lap: pads and a wrap
                Put(*ring, n, 8 + (n * 977) % 6000);
            ring->Publish();
            CDatagramRing::SRecord r;
            for (int i = 0; i < 150 && ring->Read(0, r); ++i)
                ring->Pass(0, r.end);
            ring->WritingTo(1, 2, 3, "/x");
        }
        const int fd = ::open(path.c_str(), O_RDWR);
        struct stat st {};
        ::fstat(fd, &st);
        // A few bytes at random, most in the header page, or a run of them.
        const int damages = 1 + int(random() % 4);
        for (int d = 0; d < damages; ++d) {
            const uint64_t at = random() % 2 ? random() % 4096 : random() % uint64_t(st.st_size);
            unsigned char bytes[8];
            for (auto& b : bytes)
                b = static_cast<unsigned char>(random());
            ASSERT_EQ(::pwrite(fd, bytes, 1 + random() % 8, off_t(at)) > 0, true);
        }
        ::close(fd);
        Told told;
        auto ring = Open(name, kMiB, &told);
        ASSERT_TRUE(ring) << trial;
        (told.All().empty() ? trusted : setAside) += 1;
        ring->Join(0, true, true);
        CDatagramRing::SRecord r;
        int64_t last = -1;
        while (ring->Read(0, r)) {
            uint64_t n = 0;
            ASSERT_GE(r.length, 8u) << trial;
            std::memcpy(&n, r.bytes, 8);
            ASSERT_LT(n, 300u) << trial;
            ASSERT_EQ(Text(r), Bytes(n, 8 + (n * 977) % 6000)) << trial;
            ASSERT_GT(int64_t(n), last) << trial;
            last = int64_t(n);
            ring->Pass(0, r.end);
        }
    }
    // Both ways were taken: damage where it tells, and where nothing depends on the bytes.
    EXPECT_GT(setAside, 30);
    EXPECT_GT(trusted, 30);
}

// Each process name has its own ring; a second process of the same name while the first lives
// keeps its queue in its own memory and says so.
TEST_F(DatagramRingTest, EachNameHasItsOwnRingAndALiveOneIsNotShared) {
    auto a = Open("ALPHA", kMiB);
    auto b = Open("BETA", kMiB);
    ASSERT_TRUE(a && b && a->Lasting() && b->Lasting());
    EXPECT_NE(a->Path(), b->Path());
    a->Join(0, true, true);
    b->Join(0, true, true);
    ASSERT_TRUE(Put(*a, 1, 100));
    a->Publish();
    CDatagramRing::SRecord r;
    EXPECT_FALSE(b->Read(0, r));
    Told told;
    auto again = Open("ALPHA", kMiB, &told);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->Lasting());
    EXPECT_NE(told.All().find("in use by another process"), std::string::npos) << told.All();
    // Its own memory serves the same way, and gives its pages back the same way.
    again->Join(0, true, true);
    for (uint64_t n = 0; n < 4000; ++n) {
        ASSERT_TRUE(Put(*again, n, 1400)) << n;
        again->Publish();
        ASSERT_TRUE(again->Read(0, r));
        ASSERT_EQ(Text(r), Bytes(n, 1400));
        again->Pass(0, r.end);
    }
    EXPECT_TRUE(again->Trim());
    a.reset();
    auto after = Open("ALPHA", kMiB);
    EXPECT_TRUE(after->Lasting());
    EXPECT_EQ(after->Left().records, 1u);
}

// A ring left empty is made again at the size asked for; one that still holds records keeps
// its own until it is emptied, and they are all there.
TEST_F(DatagramRingTest, ANewSizeTakesEffectOnceTheRingIsEmpty) {
    {
        auto ring = Open("SIZE", 2 * kMiB);
        ring->Join(0, true, true);
        Put(*ring, 1, 100);
        ring->Publish();
    }
    Told told;
    {
        auto ring = Open("SIZE", 4 * kMiB, &told);
        EXPECT_EQ(ring->Capacity(), 2 * kMiB);
        EXPECT_NE(told.All().find("keeps its size of 2 MiB"), std::string::npos) << told.All();
        ring->Join(0, true, true);
        CDatagramRing::SRecord r;
        ASSERT_TRUE(ring->Read(0, r));
        EXPECT_EQ(Text(r), Bytes(1, 100));
        ring->Pass(0, r.end);
    }
    told.lines.clear();
    auto ring = Open("SIZE", 4 * kMiB, &told);
    EXPECT_EQ(ring->Capacity(), 4 * kMiB);
    EXPECT_EQ(told.All(), "");
}

// The receiving thread and the writer share no lock and allocate nothing per record or round;
// once a backlog is written, its pages go back to the system but the chunk the next records go
// to.
TEST_F(DatagramRingTest, NoAllocationOnThePathAndABacklogsPagesGoBack) {
    auto ring = Open("PAGES", 32 * kMiB);
    ring->Join(0, true, true);
    ring->Join(1, false);
    CDatagramRing::SRecord r;
    const std::string d = Bytes(5, 1400);
    g_allocations = 0;
    g_counting = true;
    uint64_t n = 0;
    for (int round = 0; round < 1000; ++round) {
        ring->Taken(16);
        ring->HandedOn(16);
        for (int i = 0; i < 16; ++i, ++n)
            ring->Append(ring::kDatagram, reinterpret_cast<const unsigned char*>(d.data()), 1400,
                         0);
        ring->Publish();
        if (round % 50 == 49)
            continue; // a backlog now and then
        while (ring->Read(0, r))
            ring->Pass(0, r.end);
        while (ring->Read(1, r))
            ring->Pass(1, r.end);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0u);
    while (ring->Read(0, r))
        ring->Pass(0, r.end);
    while (ring->Read(1, r))
        ring->Pass(1, r.end);
    auto resident = [&] {
        struct stat st {};
        ::stat(ring->Path().c_str(), &st);
        return uint64_t(st.st_blocks) * 512;
    };
    EXPECT_GT(resident(), 20 * kMiB);
    EXPECT_TRUE(ring->Trim());
    EXPECT_LE(resident(), 4096 + kMiB);
    // And the next records still go through.
    ASSERT_TRUE(Put(*ring, 1, 1400));
    ring->Publish();
    ASSERT_TRUE(ring->Read(0, r));
    EXPECT_EQ(Text(r), Bytes(1, 1400));
}

namespace {

// The state letter of a thread of this process ('S': asleep).
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

} // namespace

// A reader with nothing to read sleeps in the kernel, not in a loop, and a publication wakes
// it; a producer and a writer on their own threads pass 200,000 records of every size through
// a small ring without losing or reordering one, while a reader that yields, slowed down,
// gives up its place rather than make the producer refuse.
TEST_F(DatagramRingTest, ThreadsMeetOnlyThroughTheRingAndAnIdleReaderSleeps) {
    auto ring = Open("THREADS", 2 * kMiB);
    ring->Join(0, true, true);
    ring->Join(1, false);
    std::atomic<pid_t> writerTid{0};
    std::atomic<uint64_t> written{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> order{true};
    constexpr uint64_t kRecords = 200000;
    auto lengthOf = [](uint64_t n) -> std::size_t { return n % 97 == 0 ? 60000 : 64 + n % 1500; };
    std::thread writer([&] {
        writerTid = pid_t(::syscall(SYS_gettid));
        CDatagramRing::SRecord r;
        uint64_t next = 0;
        while (!stop.load()) {
            if (!ring->Read(0, r)) {
                ring->Wait(0);
                continue;
            }
            if (Text(r) != Bytes(next, lengthOf(next)))
                order = false;
            ++next;
            ring->Pass(0, r.end);
            written.store(next);
        }
    });
    std::atomic<uint64_t> gaveUp{0};
    std::thread slow([&] {
        CDatagramRing::SRecord r;
        while (!stop.load()) {
            if (ring->GaveUp(1)) {
                ++gaveUp;
                ring->Join(1, false);
            }
            if (!ring->Read(1, r)) {
                ring->Wait(1);
                continue;
            }
            std::this_thread::yield();
            ring->Pass(1, r.end);
        }
    });
    // Idle first: the writer sleeps.
    ASSERT_TRUE(fsmtest::Eventually([&] { return ring->Sleeping(0); }));
    ASSERT_TRUE(fsmtest::Eventually([&] { return ThreadState(writerTid.load()) == 'S'; }));
    for (uint64_t n = 0; n < kRecords;) {
        const uint64_t round = std::min<uint64_t>(16, kRecords - n);
        ring->Taken(uint32_t(round));
        ring->HandedOn(uint32_t(round));
        for (uint64_t i = 0; i < round; ++i) {
            while (!Put(*ring, n, lengthOf(n))) {
                ring->Publish(); // the writer is a whole ring behind: let it catch up
                std::this_thread::yield();
            }
            ++n;
        }
        ring->Publish();
    }
    ASSERT_TRUE(fsmtest::Eventually([&] { return written.load() == kRecords; }));
    ASSERT_TRUE(fsmtest::Eventually([&] { return ring->Sleeping(0); }));
    stop = true;
    ring->Wake(0);
    ring->Wake(1);
    writer.join();
    slow.join();
    EXPECT_TRUE(order.load());
}
