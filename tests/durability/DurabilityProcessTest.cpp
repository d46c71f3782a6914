// Durability and loss accounting of the real process: whole datagrams only after a full disk,
// kernel drops and queue drops counted exactly and reported.

#include "../support/LoggerTest.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class DurabilityProcessTest : public LoggerTest {
  protected:
    void SetUp() override {
        LoggerTest::SetUp();
        suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1);
        mkdir(logDir.c_str(), 0755);
    }
    // A tmpfs mounted over the log directory is detached, so that the suite root can be removed.
    void TearDown() override { umount2(logDir.c_str(), MNT_DETACH); }

    // Jobs and data lines: ready once the parameters are read, loss reports visible.
    std::unique_ptr<LoggerProcess> Start() { return LoggerTest::Start({"-debug", "12"}); }

    // Starts logging into name and waits until its first datagram is in the file, so that what
    // follows meets an open file.
    void LogFirstDatagram(const std::string& name) {
        Command("$VTORM,180," + logDir + "," + name + ",30\n\r");
        std::string first;
        feed::MakeDatagram(0, 1400, first);
        ASSERT_TRUE(SendUdp(dataPort, first));
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/" + name).size() == 1400; }, 10s));
    }

    // The .dax files in the order they were written (a moved-aside file is the older one).
    feed::SVerifyReport Verify(uint64_t expected) const {
        std::vector<std::pair<timespec, std::string>> files;
        for (auto& f : ListFiles(logDir)) {
            struct stat st {};
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".dax") == 0 &&
                stat((logDir + "/" + f).c_str(), &st) == 0)
                files.emplace_back(st.st_mtim, f);
        }
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.tv_sec, a.first.tv_nsec) <
                   std::tie(b.first.tv_sec, b.first.tv_nsec);
        });
        feed::CVerifier v(expected);
        for (auto& f : files)
            v.AddFile(ReadFile(logDir + "/" + f.second));
        return v.Report();
    }

    // The last loss report's three counts (kernel, queue, write), summed over all reports.
    static std::array<uint64_t, 3> ReportedLosses(const std::string& err) {
        std::array<uint64_t, 3> sum{0, 0, 0};
        std::regex re("lost since last report: kernel (\\d+), queue (\\d+), write (\\d+)");
        for (std::sregex_iterator it(err.begin(), err.end(), re), end; it != end; ++it)
            for (int i = 0; i < 3; ++i)
                sum[i] += std::stoull((*it)[i + 1]);
        return sum;
    }

    // The totals written when the logger ends (kernel, queue, write).
    static std::array<uint64_t, 3> TotalLosses(const std::string& err) {
        std::smatch m;
        std::regex re("lost in this run: kernel (\\d+), queue (\\d+), write (\\d+)");
        if (!std::regex_search(err, m, re))
            return {~0ull, ~0ull, ~0ull};
        return {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// A private tmpfs of a few pages: only root in a mount namespace of its own can make one.
bool MountSmallTmpfs(const std::string& dir, std::string* why, const char* size = "256k") {
    if (geteuid() != 0) {
        *why = "needs root to mount a tmpfs";
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("no private mount namespace: ") + strerror(errno);
        return false;
    }
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
        *why = std::string("cannot mount tmpfs: ") + strerror(errno);
        return false;
    }
    return true;
}

TEST_F(DurabilityProcessTest, FullDiskLeavesWholeDatagramsAndLoggingResumesWhenSpaceReturns) {
    std::string why;
    if (!MountSmallTmpfs(logDir, &why))
        GTEST_SKIP() << "disk-full test skipped: " << why;
    auto p = Start();
    Command("$VTORM,180," + logDir + ",full.dax,30\n\r");
    const size_t size = 3000; // not a divisor of the page size: writes end mid-page
    uint32_t seq = 0;
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::string d;
            feed::MakeDatagram(seq++, size, d);
            ASSERT_TRUE(SendUdp(dataPort, d));
            std::this_thread::sleep_for(2ms);
        }
    };
    send(10);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/full.dax").size() == 10 * size; }, 10s))
        << p->Stderr();

    // Fill the rest of the file system.
    std::string filler = logDir + "/filler";
    {
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    send(20);
    ASSERT_TRUE(p->WaitForStderr("ERROR: Writing to datagram log file:", 10s)) << p->Stderr();

    // Room for a little more than one datagram: the next write fills it, the one after is cut
    // short by the file system and must be taken back whole.
    ASSERT_EQ(truncate(filler.c_str(), static_cast<off_t>(ReadFile(filler).size() - 4096)), 0);
    send(5);
    std::this_thread::sleep_for(500ms);
    auto mid = Verify(0);
    EXPECT_EQ(mid.corrupt, 0u) << "a partial datagram was left in the file";
    EXPECT_EQ(ReadFile(logDir + "/full.dax").size() % size, 0u);

    ASSERT_EQ(unlink(filler.c_str()), 0);
    const uint32_t resumedFrom = seq;
    send(20);
    ASSERT_TRUE(WaitUntil([&] { return Verify(0).last == seq - 1; }, 10s)) << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return ReportedLosses(p->Stderr())[2] > 0; }, 10s)) << p->Stderr();
    Quit(*p);

    auto r = Verify(0);
    EXPECT_EQ(r.corrupt, 0u);
    EXPECT_EQ(r.repeated, 0u);
    EXPECT_EQ(r.outOfOrder, 0u);
    // Everything after the space came back is there; what was lost is what was counted.
    EXPECT_EQ(r.datagrams + r.missing, seq);
    EXPECT_EQ(r.last, seq - 1);
    feed::CVerifier all(seq);
    all.AddFile(ReadFile(logDir + "/full.dax"));
    EXPECT_GE(all.Report().datagrams, 10u + (seq - resumedFrom));
    auto total = TotalLosses(p->Stderr());
    EXPECT_EQ(total[0] + total[1] + total[2], r.missing) << p->Stderr();
    EXPECT_GT(total[2], 0u);
}

// Space below the floor is warned once with the hours left at the present rate (and recorded as
// message 1461), not again within ten minutes; its return is said once; no file is touched.
TEST_F(DurabilityProcessTest, LowFreeSpaceIsWarnedOnceAndItsReturnOnceWithNothingDeleted) {
    std::string why;
    if (!MountSmallTmpfs(logDir, &why, "16m"))
        GTEST_SKIP() << "free-space test skipped: " << why;
    suite.SetIntToken("RUNT_PARAM_DAX_MIN_FREE_MB", 8);
    auto p = Start();
    Command("$VTORM,180," + logDir + ",space.dax,30\n\r");
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> seq{0};
    std::thread sender([&] { // about 200 kB/s
        std::string d;
        while (!stop) {
            feed::MakeDatagram(seq, 1000, d);
            if (SendUdp(dataPort, d))
                ++seq;
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::string warning = "WARNING: Free space for DAX log files: ";
    const std::string back = "Free space for DAX log files is above the floor again";
    std::this_thread::sleep_for(2500ms); // checks every second, all above the floor
    EXPECT_EQ(Count(p->Stderr(), warning), 0u) << p->Stderr();

    std::string filler = logDir + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        out << std::string(10 << 20, 'f');
    }
    EXPECT_TRUE(p->WaitForStderr(warning, 5s)) << p->Stderr();
    std::this_thread::sleep_for(3s); // three more checks below the floor
    const std::string err = p->Stderr();
    EXPECT_EQ(Count(err, warning), 1u) << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex("Free space for DAX log files: [1-7] MiB, about \\d+ (s|min) at the "
                        "present rate"))) // seconds at this rate, never "0.0 h"
        << err;
    EXPECT_TRUE(WaitUntil([&] { return Rows(1461) >= 1; }, 10s)); // the messages' own thread
    EXPECT_EQ(Rows(1461), 1);
    EXPECT_NE(suite.Query("SELECT mess FROM arrivedMessagesString")
                  .find("Free space for DAX log files: "),
              std::string::npos);

    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_TRUE(p->WaitForStderr(back, 5s)) << p->Stderr();
    std::this_thread::sleep_for(2s);
    stop = true;
    sender.join();
    std::this_thread::sleep_for(500ms);
    Quit(*p);
    EXPECT_EQ(Count(p->Stderr(), back), 1u);
    EXPECT_EQ(Count(p->Stderr(), warning), 1u);
    EXPECT_EQ(ListFiles(logDir), std::vector<std::string>{"space.dax"});
    auto r = Verify(seq);
    EXPECT_TRUE(r.Clean()) << "missing " << r.missing << " repeated " << r.repeated;
}

TEST_F(DurabilityProcessTest, KernelDropsWhileStoppedAreCountedAndReported) {
    auto p = Start();
    Command("$VTORM,180," + logDir + ",burst.dax,30\n\r");
    std::string d;
    feed::MakeDatagram(0, 1000, d);
    ASSERT_TRUE(SendUdp(dataPort, d));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/burst.dax").size() == 1000; }, 10s));

    p->Signal(SIGSTOP);
    // Far more than any socket buffer holds.
    const uint32_t total = 3000;
    for (uint32_t i = 1; i < total; ++i) {
        feed::MakeDatagram(i, 60000, d);
        SendUdp(dataPort, d);
    }
    p->Signal(SIGCONT);
    ASSERT_TRUE(WaitUntil([&] { return ReportedLosses(p->Stderr())[0] > 0; }, 20s)) << p->Stderr();
    std::this_thread::sleep_for(2500ms); // a later check would report any stragglers
    Quit(*p);

    auto r = Verify(total);
    auto lost = TotalLosses(p->Stderr());
    EXPECT_EQ(r.corrupt + r.repeated + r.outOfOrder, 0u);
    EXPECT_GT(r.missing, 0u);
    EXPECT_GT(lost[0], 0u);
    EXPECT_EQ(lost[0] + lost[1] + lost[2], r.missing) << "every loss is counted, none twice";
    EXPECT_TRUE(WaitUntil([&] { return Rows(1459) >= 1; }, 10s)); // the messages' own thread
}

long RssKiB(int pid) {
    return ResidentKiB(pid);
}

// Waits for the resident memory to come back within 4 MiB of before: given back once the writer
// and the output threads have caught up, however late a loaded machine lets them run.
void ExpectMemoryGivenBack(int pid, long before) {
    long after = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            after = RssKiB(pid);
            return after - before < 4 * 1024;
        },
        20s))
        << "resident memory stayed " << after - before
        << " KiB above what it was before the backlog";
}

// Takes the token store's lock (bytes 0 to 255 of token.lck) as another process would; the
// logger's next token read waits for it (up to 10 s). Closing the descriptor releases it.
int HoldTokenLock(const std::string& scratch) {
    int lock = open((scratch + "/token.lck").c_str(), O_RDWR | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 256;
    return lock >= 0 && fcntl(lock, F_OFD_SETLK, &fl) == 0 ? lock : -1;
}

// A backlog grows the heap by its size; once it is written, that memory goes back to the system.
TEST_F(DurabilityProcessTest, MemoryOfABacklogIsGivenBackOnceWritten) {
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(LogFirstDatagram("backlog.dax"));
    std::string d;
    const long before = RssKiB(p->Pid());

    // The token store's lock holds the job thread in the next start command while 28 MB of
    // datagrams pile up in the queue.
    int lock = HoldTokenLock(suite.Scratch());
    ASSERT_GE(lock, 0);
    Command("$VTORM,180," + logDir + ",backlog.dax,30\n\r");
    std::this_thread::sleep_for(300ms);
    const uint32_t total = 20000;
    for (uint32_t i = 1; i < total; ++i) {
        feed::MakeDatagram(i, 1400, d);
        SendUdp(dataPort, d);
        if (i % 200 == 0)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return RssKiB(p->Pid()) - before > 16 * 1024; }, 10s))
        << "no backlog built up";
    close(lock);

    ASSERT_TRUE(WaitUntil([&] { return Verify(total).datagrams == total; }, 30s));
    ExpectMemoryGivenBack(p->Pid(), before);
    Quit(*p);
}

TEST_F(DurabilityProcessTest, QueueOverItsLimitDropsDatagramsButKeepsMemoryBounded) {
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 1);
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(LogFirstDatagram("flood.dax"));
    std::string d;
    long before = RssKiB(p->Pid());

    // Hold the token store's lock: the next start command's job waits for it (up to 10 s)
    // while datagrams keep arriving behind it.
    int lock = HoldTokenLock(suite.Scratch());
    ASSERT_GE(lock, 0);
    Command("$VTORM,180," + logDir + ",flood.dax,30\n\r");
    std::this_thread::sleep_for(300ms);
    const uint32_t total = 20000; // 28 MB against a 1 MiB queue
    for (uint32_t i = 1; i < total; ++i) {
        feed::MakeDatagram(i, 1400, d);
        SendUdp(dataPort, d);
        if (i % 200 == 0)
            std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(500ms);
    long during = RssKiB(p->Pid());
    close(lock);

    ASSERT_TRUE(WaitUntil([&] { return ReportedLosses(p->Stderr())[1] > 0; }, 30s)) << p->Stderr();
    std::this_thread::sleep_for(2500ms);
    Quit(*p);
    EXPECT_LT(during - before, 16 * 1024)
        << "resident memory grew by " << during - before << " KiB";
    auto r = Verify(total);
    auto lost = TotalLosses(p->Stderr());
    EXPECT_GT(lost[1], 0u);
    EXPECT_EQ(r.corrupt + r.repeated + r.outOfOrder, 0u);
    EXPECT_EQ(lost[0] + lost[1] + lost[2], r.missing) << "queue drops plus logged equals sent";
}

// Sends datagrams first .. first + count - 1 of the given size from one socket, pausing a
// moment every 200 so that the logger's socket never overflows.
void SendSequence(uint16_t port, uint32_t first, uint32_t count, std::size_t size) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string d;
    for (uint32_t i = 0; i < count; ++i) {
        feed::MakeDatagram(first + i, size, d);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i % 200 == 199)
            std::this_thread::sleep_for(1ms);
    }
    close(fd);
}

// Everything a queued datagram costs is within the queue limit: a backlog of the smallest
// datagrams, whose signals and queue slots cost several times their bytes, keeps the process
// within the limit and a margin, and what it grew is given back once it is written.
TEST_F(DurabilityProcessTest, MemoryOfATinyDatagramBacklogStaysWithinTheLimitAndIsGivenBack) {
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 16);
    auto p = LoggerTest::Start({"-debug", "8"}, "UDP receive starting"); // no line per datagram
    Command("$VTORM,180," + logDir + ",tiny.dax,30\n\r");
    std::string d;
    feed::MakeDatagram(0, feed::kMinSize, d);
    ASSERT_TRUE(SendUdp(dataPort, d));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/tiny.dax").size() == d.size(); }, 10s));
    const long before = RssKiB(p->Pid());

    // The job thread waits in the next start command for the token store's lock (the disk
    // stalls, as far as the queue can tell) while 400,000 datagrams of 16 bytes arrive: 6.4 MB
    // of bytes, but some 40 MB of signals and slots if those were not charged.
    int lock = HoldTokenLock(suite.Scratch());
    ASSERT_GE(lock, 0);
    Command("$VTORM,180," + logDir + ",tiny.dax,30\n\r");
    std::this_thread::sleep_for(300ms);
    SendSequence(dataPort, 1, 400000, feed::kMinSize);
    std::this_thread::sleep_for(300ms);
    const long during = RssKiB(p->Pid());
    close(lock);

    // Written, and refusals reported: the backlog is over.
    ASSERT_TRUE(WaitUntil([&] { return ReportedLosses(p->Stderr())[1] > 0; }, 30s)) << p->Stderr();
    std::size_t size = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::size_t now = ReadFile(logDir + "/tiny.dax").size();
            const bool still = now == size && now != 0;
            size = now;
            if (!still)
                std::this_thread::sleep_for(300ms);
            return still;
        },
        30s));
    ExpectMemoryGivenBack(p->Pid(), before);
    Quit(*p);
    EXPECT_LT(during - before, (16 + 8) * 1024)
        << "resident memory grew by " << during - before << " KiB with a 16 MiB queue limit";
}

// Datagrams that the state machine would discard anyway are no loss when the queue is full: a
// stop sent during a stall, behind datagrams that really were lost, and a flood behind it. The
// losses reported are exactly the datagrams missing from what was sent while logging was on.
TEST_F(DurabilityProcessTest, AStopDuringAStallWithAFullQueueReportsOnlyRealLosses) {
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 1);
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(LogFirstDatagram("stall.dax"));

    int lock = HoldTokenLock(suite.Scratch());
    ASSERT_GE(lock, 0);
    Command("$VTORM,180," + logDir + ",stall.dax,30\n\r");
    std::this_thread::sleep_for(300ms);
    const uint32_t on = 3000; // 4.2 MB against a 1 MiB queue, while logging is on
    SendSequence(dataPort, 1, on - 1, 1400);
    Command("$VTORM,181,\n\r");
    SendSequence(dataPort, on, 6000, 1400); // behind the stop: discarded anyway
    close(lock);

    ASSERT_TRUE(WaitUntil(
        [&] { return p->Stderr().find("Job: JobStopLogging") != std::string::npos; }, 30s))
        << p->Stderr();
    std::this_thread::sleep_for(1500ms);
    Quit(*p);
    auto r = Verify(on);
    auto lost = TotalLosses(p->Stderr());
    EXPECT_GT(lost[1], 0u) << "the queue was full while logging was on";
    EXPECT_LT(r.last, on) << "a datagram sent after the stop was recorded";
    EXPECT_EQ(r.corrupt + r.repeated + r.outOfOrder, 0u);
    EXPECT_EQ(lost[0] + lost[1] + lost[2], r.missing)
        << "losses reported must be the datagrams missing of those sent while logging was on";
}

} // namespace
