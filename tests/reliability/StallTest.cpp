// A log disk, a system disk, a trace log or standard error that stalls: nothing lost within the
// queue's limit, no start and no end held up.

#include "StallAndOrderFixture.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

// While writes stall for seconds, datagrams wait in the queue's memory, not in the socket's
// buffer: none is lost, the order is kept.
TEST_F(StallAndOrderTest, AFrozenLogDiskLosesNothingWithinTheQueueLimit) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    auto p = Start();
    StartLogging(logDir, "stall.dax");
    constexpr uint32_t kCount = 60000;
    constexpr double kRate = 20000; // 2 s of it is more than the socket's buffer holds
    std::thread freezer([this] {
        std::this_thread::sleep_for(500ms);
        Freeze();
        std::this_thread::sleep_for(2s);
        Thaw();
    });
    Send(0, kCount, kRate);
    freezer.join();
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == kCount; }, 60s))
        << Recorded(logDir).size() << "\n"
        << p->Stderr();
    Quit(*p);
    const feed::SVerifyReport report = VerifyDir(logDir, kCount);
    EXPECT_TRUE(report.Clean()) << "missing " << report.missing << ", out of order "
                                << report.outOfOrder;
    EXPECT_NE(p->Stderr().find("lost in this run: kernel 0, queue 0, write 0"), std::string::npos)
        << p->Stderr();
}

// Beyond the queue's limit during a stall, datagrams are refused; whether each is lost is judged
// by the job thread, which the stall holds. The metrics show them while the stall lasts, and
// once it ends every datagram is written or counted lost.
TEST_F(StallAndOrderTest, RefusalsDuringAStallShowWhileItLasts) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 4);
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(RecordFirstHundred(*p, "refused.dax"));
    Freeze();
    constexpr uint32_t kCount = 10000; // 14 MB against a queue of 4 MiB
    Send(100, 100 + kCount, 20000);
    const bool shown =
        WaitUntil([&] { return Metric(prom, "daxlogger_datagrams_refused_pending") > 0; }, 30s);
    const double lostWhileFrozen = Metric(prom, "daxlogger_datagrams_lost_total{cause=queue}");
    Thaw();
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
    EXPECT_TRUE(shown) << ReadFile(prom);
    EXPECT_EQ(lostWhileFrozen, 0) << "the job thread judged during the stall?";
    ASSERT_TRUE(WaitUntil([&] { return EveryDatagramAccounted(prom, 100 + kCount); }, 60s))
        << ReadFile(prom) << p->Stderr();
    Quit(*p);
}

// The most the process's resident memory may grow beyond the queue limit under a backlog: the
// receive thread's warm and spare buffers and the pool's spare blocks (about 7 MiB), with room.
constexpr long kResidentBeyondLimitKiB = 8 * 1024;

// A frozen log disk with the checksum on and a flood of large datagrams far beyond the queue
// limit: buffers grown by the largest datagrams, then filled by ones just over two pages, then
// sizes between 4 and 64 KiB. What is resident grows by at most the limit and the stated
// constant; after the thaw every datagram sent is written or counted lost.
TEST_F(StallAndOrderTest, AFrozenLogDiskKeepsMemoryWithinTheLimitWithTheChecksumOn) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    constexpr long kLimitMiB = 32;
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", kLimitMiB);
    suite.SetIntToken("RUNT_PARAM_DAX_CHECKSUM", 1);
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(RecordFirstHundred(*p, "memory.dax"));
    const long before = ResidentKiB(p->Pid());

    Freeze();
    struct SPhase {
        uint32_t count;
        std::size_t minSize, maxSize;
    } const phases[] = {{1500, 60000, 60000}, {10000, 8193, 8193}, {4000, 4096, 65507}};
    uint32_t sent = 100;
    long peak = 0;
    for (const SPhase& phase : phases) { // each more than twice the limit
        Feeder feed(dataPort, 1e9, phase.count, sent, phase.minSize, phase.maxSize);
        sent += feed.Join();
        // Everything sent is taken off the socket or counted dropped there.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Metric(prom, "daxlogger_datagrams_received_total") +
                           Metric(prom, "daxlogger_datagrams_lost_total{cause=kernel}") >=
                       sent;
            },
            30s))
            << ReadFile(prom) << p->Stderr();
        peak = std::max(peak, ResidentKiB(p->Pid()));
    }
    Thaw();
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
    RecordProperty("resident_growth_kib", std::to_string(peak - before));
    EXPECT_LE(peak - before, kLimitMiB * 1024 + kResidentBeyondLimitKiB)
        << "resident memory grew by " << peak - before << " KiB under a " << kLimitMiB
        << " MiB limit";
    ASSERT_TRUE(WaitUntil([&] { return EveryDatagramAccounted(prom, sent); }, 60s))
        << ReadFile(prom) << p->Stderr();
    const double written = Metric(prom, "daxlogger_datagrams_written_total");
    Quit(*p);
    const feed::SVerifyReport report = VerifyDir(logDir);
    EXPECT_EQ(report.corrupt + report.repeated + report.outOfOrder, 0u);
    EXPECT_EQ(double(report.datagrams), written);
}

// The suite's disk (database, tokens, trace, metrics) frozen while the log files go to a healthy
// disk: a pause in the data raises the "no data" message, whose insert waits for the database,
// and the stream goes on. Nothing on the job thread waits for it: every datagram is recorded
// while the disk is still frozen, and the message is stored after the thaw.
TEST_F(StallAndOrderTest, AFrozenSystemDiskHoldsUpNoDatagram) {
    std::string why;
    if (!SystemDiskOfItsOwn(&why))
        GTEST_SKIP() << why;
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(RecordFirstHundred(*p, "system.dax"));
    const int noDataBefore = Rows(1455);
    Freeze();
    // A pause in the data raises the message while the disk is frozen; the stream after it is
    // more than the socket's buffer holds.
    ASSERT_TRUE(p->WaitForStderr("No DAX data is received", 20s)) << p->Stderr();
    constexpr uint32_t kCount = 60000;
    Send(100, 100 + kCount, 20000);
    const bool recorded = WaitUntil([&] { return Recorded(logDir).size() == 100 + kCount; }, 30s);
    const std::size_t recordedFrozen = Recorded(logDir).size();
    Thaw();
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
    EXPECT_TRUE(recorded) << recordedFrozen << " of " << 100 + kCount
                          << " recorded while the system disk was frozen\n"
                          << p->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Rows(1455) > noDataBefore; }, 30s))
        << "the message raised during the freeze is stored after it";
    Quit(*p);
    EXPECT_TRUE(VerifyDir(logDir, 100 + kCount).Clean());
    EXPECT_NE(p->Stderr().find("lost in this run: kernel 0, queue 0, write 0"), std::string::npos)
        << p->Stderr();
}

// Ended, or all but the threads the kernel holds in a frozen file system: the main thread has
// left (a thread group's leader stays a zombie until its last thread is gone).
bool Ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() &&
           (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

// With the suite's disk frozen, a start command for a new file during a fast stream and the end
// take nothing from it: the start's tokens are read without waiting for the disk, so the new
// file appears and nothing is lost before the thaw, and sentence 24 ends the process within a
// few seconds with its loss line, leaving the recording's note as it is on disk. The message
// raised while frozen is stored after the thaw.
TEST_F(StallAndOrderTest, AFrozenSystemDiskHoldsUpNeitherAStartNorTheEnd) {
    std::string why;
    if (!SystemDiskOfItsOwn(&why))
        GTEST_SKIP() << why;
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(RecordFirstHundred(*p, "before.dax"));
    const int noDataBefore = Rows(1455);

    Freeze();
    ASSERT_TRUE(m_disk->Frozen());
    // A pause in the data raises the message while the disk is frozen.
    ASSERT_TRUE(p->WaitForStderr("No DAX data is received", 20s)) << p->Stderr();
    constexpr uint32_t kCount = 60000; // 3 s at 20,000/s: far more than the socket's buffer
    std::thread stream([&] { Send(100, 100 + kCount, 20000); });
    const bool streaming = WaitUntil([&] { return Recorded(logDir).size() >= 10000; }, 30s);
    StartLogging(logDir, "during.dax");
    stream.join();
    const bool recorded = WaitUntil([&] { return Recorded(logDir).size() == 100 + kCount; }, 30s);
    std::size_t inNewFile = 0;
    for (const std::string& name : ListFiles(logDir))
        if (name.rfind("during", 0) == 0)
            inNewFile += feed::RecordedSequences(ReadFile(logDir + "/" + name)).size();
    const bool stillFrozen = m_disk->Frozen();
    Thaw();
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
    EXPECT_TRUE(streaming && stillFrozen);
    EXPECT_TRUE(recorded) << Recorded(logDir).size() << " of " << 100 + kCount
                          << " recorded while the system disk was frozen\n"
                          << p->Stderr();
    EXPECT_GT(inNewFile, 0u) << "no datagram in the new file before the thaw\n" << p->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Rows(1455) > noDataBefore; }, 30s))
        << "the message raised during the freeze is stored after it";

    // The end during a freeze: every thread that waits for the disk is given up on in time.
    Freeze();
    ASSERT_TRUE(m_disk->Frozen());
    Command("$VTORM,24,\n\r");
    const auto asked = std::chrono::steady_clock::now();
    const bool ended = WaitUntil([&] { return Ended(p->Pid()); }, 20s);
    const auto took = std::chrono::steady_clock::now() - asked;
    const std::string said = p->Stderr();
    Thaw();
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
    EXPECT_TRUE(ended) << "the end waited for the thaw\n" << said;
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms\n"
                         << said;
    EXPECT_NE(said.find("lost in this run: kernel 0, queue 0, write 0"), std::string::npos) << said;
    int status = -1;
    ASSERT_TRUE(p->WaitExit(30s, &status)) << "no end after the thaw";
    EXPECT_EQ(status, 0) << p->Stderr();
    EXPECT_TRUE(VerifyDir(logDir, 100 + kCount).Clean());
}

// The trace log on a disk that stalls and standard error a pipe that nobody reads (a stalled
// journal), with data traces and their echo on, under a fast stream: every datagram is recorded
// meanwhile, the only threads that wait in a write are the two output writers, and an end during
// the stall still writes every line.
TEST_F(StallAndOrderTest, AFrozenTraceLogAndABlockedStandardErrorHoldUpNoDatagram) {
    std::string why;
    if (geteuid() != 0 || !PrivateMounts(&why))
        GTEST_SKIP() << (why.empty() ? "needs root for a loop mount and fsfreeze" : why);
    const std::string traceDir = suite.Root() + "/trace-disk";
    m_disk = std::make_unique<bench::CStallDisk>(suite.Root(), 64, traceDir);
    if (!m_disk->Ok())
        GTEST_SKIP() << m_disk->Why();
    const std::string ini = suite.SuiteData() + "/log4cplus_configureGeneric.ini";
    const std::string settings =
        std::regex_replace(ReadFile(ini), std::regex("TRACEFILE\\.File=.*"),
                           "TRACEFILE.File=" + traceDir + "/DAXLogger.log");
    std::ofstream(ini) << settings;
    int err[2];
    ASSERT_TRUE(FullPipe(err));
    LoggerProcess p(suite.Root(), {"-debug", "8"}, "", {}, 0, err[1]);
    close(err[1]);
    std::mutex saidLock;
    std::string said; // standard error, once it is read again
    std::thread reader;
    auto readAll = [&] {
        reader = std::thread([&] {
            char buffer[65536];
            for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
                std::lock_guard<std::mutex> lock(saidLock);
                said.append(buffer, static_cast<std::size_t>(n));
            }
        });
    };
    auto saidSoFar = [&] {
        std::lock_guard<std::mutex> lock(saidLock);
        return said;
    };
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 30s))
        << "start-up waited for standard error";
    StartLogging(logDir, "out.dax"); // taken before the datagrams sent after it
    Send(0, 10, 1000);
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == 10; }, 20s));

    Freeze();
    ASSERT_TRUE(m_disk->Frozen());
    constexpr uint32_t kCount = 40000;
    Send(10, kCount, 20000);
    const bool recorded = WaitUntil([&] { return Recorded(logDir).size() == kCount; }, 30s);
    const std::multiset<std::string> writing = ThreadsInWrite(p.Pid());
    readAll(); // standard error flows again; the trace disk stays frozen
    EXPECT_TRUE(recorded) << Recorded(logDir).size() << " of " << kCount;
    for (const std::string& name : writing)
        EXPECT_TRUE(name == "dax-trace" || name == "dax-stderr") << name << " waits in a write";
    EXPECT_EQ(writing.count("dax-stderr"), 1u) << "standard error was not blocked";
    // The end says its report while the trace cannot be written, and once the disk thaws the
    // trace gets every line, the last included. (A thread in a write to a frozen file system
    // holds the process's exit until it returns, whatever the process does.)
    Command("$VTORM,24,\n\r");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return saidSoFar().find("lost in this run: kernel 0, queue 0, write 0") !=
                   std::string::npos;
        },
        20s))
        << saidSoFar();
    Thaw();
    int status = -1;
    if (!p.WaitExit(30s, &status)) {
        ADD_FAILURE() << "no end after the thaw";
        p.Signal(SIGKILL); // so that the reader sees the pipe close
        p.WaitExit(10s, &status);
    }
    EXPECT_EQ(status, 0);
    reader.join();
    close(err[0]);
    EXPECT_TRUE(VerifyDir(logDir, kCount).Clean());
    EXPECT_NE(ReadFile(traceDir + "/DAXLogger.log").find("DAXLogger terminates"),
              std::string::npos);
}

// A full data disk under a fast stream gives an error line per datagram, and standard error, a
// pipe that nobody reads, fills with them; the end's account is said while it is still blocked.
// Once it is read again the account is there: the end's lines outweigh the errors before them.
TEST_F(StallAndOrderTest, TheEndsAccountOutweighsAFloodOfErrorsOnABlockedStandardError) {
    std::string why;
    if (geteuid() != 0 || !MountTmpfs(logDir, false, &why))
        GTEST_SKIP() << (why.empty() ? "needs root for a tmpfs" : why);
    const std::string trace = suite.Root() + "/DAXLogger.log";
    const std::string ini = suite.SuiteData() + "/log4cplus_configureGeneric.ini";
    const std::string settings = std::regex_replace(
        ReadFile(ini), std::regex("TRACEFILE\\.File=.*"), "TRACEFILE.File=" + trace);
    std::ofstream(ini) << settings;
    int err[2];
    ASSERT_TRUE(FullPipe(err));
    LoggerProcess p(suite.Root(), {"-debug", "8"}, "", {}, 0, err[1]);
    close(err[1]);
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 30s));
    StartLogging(logDir, "full.dax");
    constexpr uint32_t kCount = 10000; // the tmpfs takes a few dozen
    Send(0, kCount, 20000);
    Command("$VTORM,24,\n\r");
    // Queued for both outputs under one lock: once the trace has the last line, so has the
    // buffer of standard error, still full of errors. The end waits 2 s for it to be read.
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(trace).find("DAXLogger terminates") != std::string::npos; }, 30s));
    std::string said;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(n));
    });
    int status = -1;
    const bool ended = p.WaitExit(30s, &status);
    if (!ended) {
        p.Signal(SIGKILL); // so that the reader sees the pipe close
        p.WaitExit(10s, &status);
    }
    reader.join();
    close(err[0]);
    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 0);
    const std::string tail = said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    ASSERT_GT(Count(said, "ERROR: Writing to datagram log file"), 1000u) << tail;
    EXPECT_NE(said.find("DAX datagrams lost in this run: kernel 0, queue 0, write "),
              std::string::npos)
        << tail;
    EXPECT_NE(said.find("DAXLogger terminates"), std::string::npos) << tail;
    EXPECT_NE(said.find("lines for standard error were dropped"), std::string::npos) << tail;
}

} // namespace
} // namespace reliability
