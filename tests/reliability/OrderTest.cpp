// Commands sent amid the datagrams: every start and stop takes effect exactly where it was sent,
// whatever backlog, stall or clock step lies between.

#include "StallAndOrderFixture.h"

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

// A stop sent after datagrams while the disk stalls takes effect after them: all are written.
TEST_F(StallAndOrderTest, AStopSentDuringAStallComesAfterTheDatagramsSentBeforeIt) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    auto p = Start();
    StartLogging(logDir, "stop.dax");
    Send(0, 10, 1000); // the file is open
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == 10; }, 20s)) << p->Stderr();
    Freeze();
    ASSERT_TRUE(m_disk->Frozen());
    Send(10, 10000, 20000);
    Command("$VTORM,181,\n\r");
    std::this_thread::sleep_for(1s);
    Thaw();
    EXPECT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == 10000; }, 30s));
    Quit(*p);
    EXPECT_EQ(Recorded(logDir).size(), 10000u);
    EXPECT_TRUE(VerifyDir(logDir, 10000).Clean());
}

// A stop that the job thread reaches only after a frozen disk thaws, and a flood after it that
// the socket cannot hold: what the kernel dropped after the stop is no loss of the recording,
// though it was dropped before the job thread got to the stop. Nothing sent before the stop was
// dropped: the counts stay at 0, every report included.
TEST_F(StallAndOrderTest, KernelDropsAfterAStopHeldUpByABacklogAreNoLoss) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    auto p = Start();
    ASSERT_NO_FATAL_FAILURE(RecordFirstHundred(*p, "edge.dax"));
    Freeze();
    ASSERT_TRUE(m_disk->Frozen());
    Send(100, 1100, 2000);
    Command("$VTORM,181,\n\r");
    // A datagram after the stop: once it is counted received, the stop before it was handed on.
    Send(1100, 1101, 1000);
    ASSERT_TRUE(
        WaitUntil([&] { return Metric(prom, "daxlogger_datagrams_received_total") >= 1101; }, 20s))
        << ReadFile(prom);
    // The receiving thread stopped while a flood far beyond the socket's buffer arrives.
    p->Signal(SIGSTOP);
    Feeder flood(dataPort, 1e9, 60000, 2000000, 1400, 1400);
    flood.Join();
    p->Signal(SIGCONT);
    Thaw();
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
    ASSERT_TRUE(WaitUntil([&] { return Metric(prom, "daxlogger_logging") == 0; }, 30s))
        << p->Stderr();
    Quit(*p);
    EXPECT_TRUE(VerifyDir(logDir, 1100).Clean());
    EXPECT_NE(p->Stderr().find("lost in this run: kernel 0, queue 0, write 0"), std::string::npos)
        << p->Stderr();
    EXPECT_EQ(p->Stderr().find("lost since last report"), std::string::npos) << p->Stderr();
}

// Starts and stops interleaved with a fast stream: a datagram is recorded exactly when it was
// sent while logging was on.
TEST_F(StallAndOrderTest, StartsAndStopsAmongDatagramsTakeEffectExactlyWhereSent) {
    auto p = Start();
    std::set<uint32_t> expected;
    uint32_t next = 0;
    for (int round = 0; round < 6; ++round) {
        const bool on = round % 2 == 0;
        if (on)
            StartLogging(logDir, "order_" + std::to_string(round) + ".dax");
        else
            Command("$VTORM,181,\n\r");
        for (int i = 0; i < 300; ++i, ++next) {
            std::string d;
            feed::MakeDatagram(next, 200, d);
            ASSERT_TRUE(SendUdp(dataPort, d));
            if (on)
                expected.insert(next);
        }
    }
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() >= expected.size(); }, 30s))
        << Recorded(logDir).size() << "\n"
        << p->Stderr();
    Quit(*p);
    EXPECT_EQ(Recorded(logDir), expected);
    EXPECT_NE(p->Stderr().find("lost in this run: kernel 0, queue 0, write 0"), std::string::npos)
        << p->Stderr();
}

// The logger's wall clock alone stepped (a preloaded shim shifts its clock and its receive
// stamps) while its receiving thread stands still (SIGSTOP) with datagrams waiting in the socket
// from before the step and after it, a stop just before the step and a start just after it:
// every datagram is recorded exactly when it was sent while logging was on, into the file of its
// own start, none lost. (A step back shows the wall-clock times of its length twice: a command
// whose socket gave nothing in that time before it cannot be told from one a step earlier; the
// stop here, sent just before it, tells the start apart.)
TEST_F(StallAndOrderTest, AClockStepDuringABacklogMovesNoCommand) {
    struct SCase {
        const char* name;
        int64_t stepNs;
    } cases[] = {
        {"100 ms back", -100000000}, {"300 ms back", -300000000}, {"300 ms ahead", 300000000}};
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string dir = logDir + "/" + std::to_string(&k - cases);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        // Not yet: the shift applies from the time written last.
        const std::string stepFile = suite.Root() + "/clock-step";
        int64_t state[2] = {INT64_MAX, 0};
        const int fd = open(stepFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, state, sizeof state, 0), ssize_t(sizeof state));
        LoggerProcess p(suite.Root(), {"-debug", "8"}, "",
                        {{"LD_PRELOAD", DAX_CLOCKSTEP_SHIM},
                         {"DAX_CLOCK_STEP_FILE", stepFile},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
        ASSERT_TRUE(WaitUntil(
            [&] { return Count(p.Stderr(), "UDP receive starting") >= 2 || !p.Running(); }, 60s));
        ASSERT_TRUE(p.Running()) << p.Stderr();
        auto send = [&](uint32_t from, uint32_t to) {
            for (uint32_t n = from; n < to; ++n) {
                std::string d;
                feed::MakeDatagram(n, 200, d);
                ASSERT_TRUE(SendUdp(dataPort, d));
            }
        };
        StartLogging(dir, "before.dax");
        send(0, 100);
        ASSERT_TRUE(WaitUntil([&] { return Recorded(dir).size() == 100; }, 20s)) << p.Stderr();
        p.Signal(SIGSTOP);
        send(100, 400); // waits in the socket from before the step
        Command("$VTORM,181,\n\r");
        send(400, 450); // logging is off: not recorded
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        state[1] = k.stepNs;
        ASSERT_EQ(pwrite(fd, &state[1], sizeof state[1], 8), 8);
        state[0] = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        ASSERT_EQ(pwrite(fd, &state[0], sizeof state[0], 0), 8);
        close(fd);
        send(450, 500); // still off
        StartLogging(dir, "after.dax");
        send(500, 800);
        // The stall outlasts the step: what waits is read when the newer epoch holds its times.
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::abs(k.stepNs)) + 100ms);
        p.Signal(SIGCONT);
        std::set<uint32_t> expected;
        for (uint32_t n = 0; n < 800; ++n)
            if (n < 400 || n >= 500)
                expected.insert(n);
        EXPECT_TRUE(WaitUntil([&] { return Recorded(dir).size() >= expected.size(); }, 30s))
            << Recorded(dir).size() << "\n"
            << p.Stderr();
        Command("$VTORM,181,\n\r");
        Quit(p);
        EXPECT_EQ(Recorded(dir), expected);
        const feed::SVerifyReport before = VerifyFiles({dir + "/before.dax"}, 400);
        EXPECT_TRUE(before.Clean() && before.first == 0 && before.last == 399)
            << before.first << ".." << before.last << ", missing " << before.missing;
        const feed::SVerifyReport after = VerifyFiles({dir + "/after.dax"});
        EXPECT_TRUE(after.Clean() && after.first == 500 && after.last == 799)
            << after.first << ".." << after.last << ", missing " << after.missing;
        EXPECT_NE(p.Stderr().find("lost in this run: kernel 0, queue 0, write 0"),
                  std::string::npos)
            << p.Stderr();
    }
}

} // namespace
} // namespace reliability
