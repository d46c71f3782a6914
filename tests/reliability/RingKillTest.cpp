// A kill while the log disk is frozen: what the logger took off its sockets waits in the datagram
// ring, and the next start writes it, first, exactly once, in its order, with the commands that
// came among the datagrams handled where they came.

#include "StallAndOrderFixture.h"
#include "ipc/RingLayout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

// A record the ring holds that its writer has not handled: its kind, and a datagram's sequence.
struct SLeftRecord {
    uint16_t kind;
    uint32_t sequence;
};

// The records of the ring file at path from its handled position to its head, read as another
// process reads it (no lock, no mapping); empty when it cannot be read.
std::vector<SLeftRecord> LeftInRing(const std::string& path) {
    std::vector<SLeftRecord> left;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return left;
    ring::SHeader header;
    if (::pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header)) {
        ::close(fd);
        return left;
    }
    const uint64_t capacity = header.fixed.capacity;
    const uint64_t head = header.producer.head.load();
    for (uint64_t at = header.write.handled.load(); capacity != 0 && at < head;) {
        const uint64_t offset = at % capacity;
        if (capacity - offset < sizeof(ring::SRecordHeader)) {
            at += capacity - offset;
            continue;
        }
        ring::SRecordHeader record;
        unsigned char first[12] = {};
        if (::pread(fd, &record, sizeof record, off_t(ring::kHeaderBytes + offset)) !=
                ssize_t(sizeof record) ||
            record.position != at)
            break;
        if (record.kind == ring::kDatagram && record.length >= sizeof first &&
            ::pread(fd, first, sizeof first, off_t(ring::kHeaderBytes + offset + sizeof record)) !=
                ssize_t(sizeof first))
            break;
        uint32_t sequence = 0;
        std::memcpy(&sequence, first + 8, sizeof sequence);
        if (record.kind != ring::kPad)
            left.push_back({record.kind, sequence});
        at += ring::RecordBytes(record.length);
    }
    ::close(fd);
    return left;
}

// What arrives while the disk is frozen: datagrams, then maybe a command, in turn.
struct SArrival {
    uint32_t datagrams;  // the next this many of the sequence
    const char* command; // or this command sentence
};

struct SKillCase {
    const char* what;
    bool inStream; // the disk freezes in the first arrival, once 2,000 of it are recorded
    std::vector<SArrival> frozen; // sent while the log disk is frozen, in this order
    uint32_t recorded;            // datagrams 0 .. recorded - 1 end up in the files, once each
};

// The .dax files of the directories, in the order of the first sequence number each holds.
std::vector<std::string> FilesInOrder(const std::vector<std::string>& dirs) {
    std::vector<std::pair<uint32_t, std::string>> files;
    for (const std::string& dir : dirs)
        for (const std::string& name : ListFiles(dir)) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dax") != 0)
                continue;
            const std::vector<uint32_t> numbers =
                feed::RecordedSequences(ReadFile(dir + "/" + name));
            files.emplace_back(numbers.empty() ? 0 : numbers.front(), dir + "/" + name);
        }
    std::sort(files.begin(), files.end());
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.second);
    return paths;
}

// Datagrams 0..99 are recorded, the log disk freezes with the writer in a write, more datagrams
// and commands come and wait in the ring; the logger is killed, the disk thawed (the kill takes
// effect once the write returns, which may leave it whole, torn or not begun), and the next start
// resumes the recording. Every datagram the recording should hold is in its files exactly once,
// in order: none the killed process wrote is written again, none it left is skipped. A stop
// among them ends the recording where it came; a reset as the first record left restarts it
// as it would have then (into the database's directory), instead of ending a start that waits
// for data.
TEST_F(StallAndOrderTest, AKillDuringAFreezeLosesNothingOfWhatWaitedInTheRing) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    const std::vector<SKillCase> cases = {
        {"datagrams alone", false, {{20000, nullptr}}, 100 + 20000},
        // The writer stops in the middle of the stream, whatever it was doing.
        {"frozen in the stream", true, {{20000, nullptr}}, 100 + 20000},
        {"a stop among them",
         false,
         {{1000, nullptr}, {0, "$VTORM,181\n\r"}, {1000, nullptr}},
         1100},
        {"a reset behind the write",
         false,
         {{1, nullptr}, {0, "$VTORM,6\n\r"}, {2000, nullptr}},
         100 + 1 + 2000},
    };
    const std::string ringPath = RuntimeDirectoryFor(suite.Root()) + "/DAXLOGGER.ring";
    // Where a reset's recording goes: the database's directory.
    const std::string resetDir = suite.Root() + "/c/ormdata/common/dax";
    const std::vector<std::string> dirs = {logDir, resetDir};
    auto recorded = [&] {
        std::size_t n = 0;
        for (const std::string& dir : dirs)
            n += Recorded(dir).size();
        return n;
    };
    for (const SKillCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& dir : dirs)
            for (const std::string& name : ListFiles(dir))
                ::unlink((dir + "/" + name).c_str());
        auto first = Start();
        ASSERT_NO_FATAL_FAILURE(RecordFirstHundred(*first, "kill.dax"));
        if (!c.inStream) {
            ASSERT_TRUE(m_disk->Freeze());
        }
        uint32_t next = 100;
        for (const SArrival& a : c.frozen) {
            if (a.command) {
                Command(a.command);
            } else if (c.inStream && !m_disk->Frozen()) {
                Feeder feed(dataPort, 20000, a.datagrams, next, kDatagramBytes, kDatagramBytes);
                ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() >= next + 2000; }, 30s));
                ASSERT_TRUE(m_disk->Freeze());
                ASSERT_EQ(feed.Join(), a.datagrams);
                next += a.datagrams;
            } else {
                Send(next, next + a.datagrams, 20000);
                next += a.datagrams;
            }
            // Each in the ring before the next is sent: their order is the one sent.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::vector<SLeftRecord> left = LeftInRing(ringPath);
                    return !left.empty() && (a.command ? left.back().kind == ring::kCommand
                                                       : left.back().kind == ring::kDatagram &&
                                                             left.back().sequence == next - 1);
                },
                30s))
                << LeftInRing(ringPath).size() << " records left\n"
                << first->Stderr();
        }
        first->Signal(SIGKILL);
        ASSERT_TRUE(m_disk->Thaw());
        ASSERT_TRUE(first->WaitExit(30s, nullptr));

        auto second = Start();
        ASSERT_TRUE(WaitUntil([&] { return recorded() == c.recorded; }, 60s)) << recorded() << "\n"
                                                                              << second->Stderr();
        Quit(*second); // everything left before the end is handled first
        const feed::SVerifyReport report = VerifyFiles(FilesInOrder(dirs), c.recorded);
        EXPECT_TRUE(report.Clean())
            << "missing " << report.missing << ", repeated " << report.repeated << ", out of order "
            << report.outOfOrder << ", corrupt " << report.corrupt << "\n"
            << second->Stderr();
        EXPECT_EQ(recorded(), c.recorded) << "recorded after the stop?";
        EXPECT_NE(second->Stderr().find("handled first"), std::string::npos) << second->Stderr();
        EXPECT_NE(second->Stderr().find("lost in this run: kernel 0, queue 0, write 0"),
                  std::string::npos)
            << second->Stderr();
    }
}

// A stop (SIGTERM) during a disk stall longer than the few seconds the end still writes: the
// end comes once the stalled write returns, without writing the backlog, which waits in the
// ring; the next start writes it, first, once each, in order.
TEST_F(StallAndOrderTest, AStopDuringALongStallLeavesTheBacklogToTheNextStart) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    const std::string ringPath = RuntimeDirectoryFor(suite.Root()) + "/DAXLOGGER.ring";
    auto first = Start();
    ASSERT_NO_FATAL_FAILURE(RecordFirstHundred(*first, "stop.dax"));
    ASSERT_TRUE(m_disk->Freeze());
    constexpr uint32_t kCount = 20000;
    Send(100, 100 + kCount, 20000);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<SLeftRecord> left = LeftInRing(ringPath);
            return !left.empty() && left.back().sequence == 100 + kCount - 1;
        },
        30s))
        << first->Stderr();
    first->Signal(SIGTERM);
    // The stall: longer than the end still writes for (5 s).
    std::this_thread::sleep_for(7s);
    ASSERT_TRUE(m_disk->Thaw());
    int status = -1;
    ASSERT_TRUE(first->WaitExit(30s, &status)) << first->Stderr();
    EXPECT_EQ(status, 0) << first->Stderr();
    EXPECT_NE(first->Stderr().find("for the next start"), std::string::npos) << first->Stderr();

    auto second = Start();
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == 100 + kCount; }, 60s))
        << Recorded(logDir).size() << "\n"
        << second->Stderr();
    Quit(*second);
    const feed::SVerifyReport report = VerifyDir(logDir, 100 + kCount);
    EXPECT_TRUE(report.Clean()) << "missing " << report.missing << ", repeated " << report.repeated
                                << ", out of order " << report.outOfOrder << ", corrupt "
                                << report.corrupt;
    EXPECT_NE(second->Stderr().find("handled first"), std::string::npos) << second->Stderr();
}

// A crash loop in a stream of 20,000 datagrams/s, with the sockets kept as the service manager
// keeps them: five kills, each at whatever point of a datagram's way it meets (in the ring, in
// a write, written and not yet handled), and every datagram sent is in the files exactly once,
// in order.
TEST_F(StallAndOrderTest, ACrashLoopInAFastStreamRecordsEveryDatagramOnceInOrder) {
    const int dataFd = WildcardUdpSocket(dataPort, 32000000);
    const int commandFd = WildcardUdpSocket(kCommandPort, 32000000);
    ASSERT_GE(dataFd, 0);
    ASSERT_GE(commandFd, 0);
    auto start = [&] {
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "8"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}}, 0,
            -1, std::vector<int>{dataFd, commandFd});
        EXPECT_TRUE(WaitUntil(
            [&] { return Count(p->Stderr(), "UDP receive starting") >= 2 || !p->Running(); }, 60s))
            << p->Stderr();
        return p;
    };
    constexpr uint32_t kCount = 60000;
    auto p = start();
    StartLogging(logDir, "loop.dax");
    Feeder feed(dataPort, 20000, kCount, 0, kDatagramBytes, kDatagramBytes);
    std::size_t left = 0;  // starts that found records left in the ring
    uint64_t unqueued = 0; // datagrams a killed receive round took and had not queued, as told
    std::string starts;    // what each start said of the process before it
    const std::string took = "The last process took ";
    for (int kill = 0; kill < 5; ++kill) {
        // Each kill once the run recorded a while, or at once when the stream has ended (slow
        // restarts, as under a sanitizer on a loaded machine, may outlast it).
        const std::size_t before = Recorded(logDir).size();
        ASSERT_TRUE(WaitUntil(
            [&] { return Recorded(logDir).size() >= before + 2000 || feed.Sent() >= kCount; }, 30s))
            << p->Stderr();
        p->Signal(SIGKILL);
        ASSERT_TRUE(p->WaitExit(30s, nullptr));
        p = start();
        const std::string err = p->Stderr();
        left += err.find("handled first") != std::string::npos ? 1 : 0;
        const std::size_t at = err.find(took);
        if (at != std::string::npos) {
            unqueued += std::strtoull(err.c_str() + at + took.size(), nullptr, 10);
            starts += err.substr(at, err.find('\n', at) - at) + "\n";
        }
    }
    ASSERT_EQ(feed.Join(), kCount);
    // The end comes behind every datagram sent: all of them are handled before it.
    Quit(*p);
    const feed::SVerifyReport report = VerifyDir(logDir, kCount);
    // What a kill can still lose: what the receiving thread had taken and not queued (held
    // over for a command too), told by the next start. Only a kill in the few instructions
    // between a receive's return and the count's store goes untold, a receive batch at most.
    // A kill rarely lands there, though a receiving thread preempted right there (a sanitized
    // build on a loaded machine: 2 datagrams in one of ten kills) waits in it: more than two
    // of five kills so is not a chance but a fault.
    EXPECT_GE(report.missing, unqueued) << starts;
    EXPECT_LE(report.missing, unqueued + 2u * 16u) << unqueued << " told lost\n" << starts;
    EXPECT_EQ(report.repeated + report.outOfOrder + report.corrupt, 0u)
        << "repeated " << report.repeated << ", out of order " << report.outOfOrder << ", corrupt "
        << report.corrupt;
    if (report.missing != unqueued)
        std::cerr << report.missing - unqueued << " datagrams lost untold\n";
    std::cerr << left << " of 5 starts found records left in the ring\n";
    ::close(dataFd);
    ::close(commandFd);
}

} // namespace
} // namespace reliability
