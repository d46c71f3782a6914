// What the logger counts, and what it survives, when the receive side is pushed: kernel drops
// count only while a recording is on, and a standard error whose reader went away costs lines,
// never the process.

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

using ReceiveCountsTest = ReliabilityTest;

// The receiving thread stopped (the whole process, SIGSTOP) while a flood far beyond the
// socket's buffer arrives: the kernel drops most of it, and nothing of it can have been read.
uint32_t FloodWhileStopped(LoggerProcess& p, uint16_t port, uint32_t first, uint32_t count) {
    p.Signal(SIGSTOP);
    Feeder flood(port, 1e9, count, first, 1400, 1400);
    const uint32_t sent = flood.Join();
    p.Signal(SIGCONT);
    return sent;
}

// Once the start is handled (the metrics at prom say so), 200 datagrams to port from first at
// 2,000/s, with room for them in the socket: all written.
void RecordSteadyFeed(const LoggerProcess& p, const std::string& prom, uint16_t port,
                      uint32_t first) {
    ASSERT_TRUE(WaitUntil([&] { return Metric(prom, "daxlogger_logging") == 1; }, 30s))
        << ReadFile(prom) << p.Stderr();
    Feeder steady(port, 2000, 200, first);
    ASSERT_EQ(steady.Join(), 200u);
    ASSERT_TRUE(
        WaitUntil([&] { return Metric(prom, "daxlogger_datagrams_written_total") == 200; }, 20s))
        << ReadFile(prom) << p.Stderr();
}

// Datagrams the socket dropped while nothing was being recorded are no recording's loss: an idle
// flood leaves the loss counts at 0. The same flood during a recording is counted, every
// datagram sent then either written or counted lost.
TEST_F(ReceiveCountsTest, KernelDropsCountOnlyFromAStartCommandToItsStop) {
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    auto p = Start();
    // 60,000 of 1,400 bytes: more than twice what a 32 MB socket buffer holds.
    constexpr uint32_t kFlood = 60000;
    FloodWhileStopped(*p, dataPort, 0, kFlood);
    // The idle flood, taken off the socket and disregarded, is all counted as received.
    ASSERT_TRUE(
        WaitUntil([&] { return Metric(prom, "daxlogger_datagrams_received_total") > 0; }, 20s));

    StartLogging(logDir, "counts.dax");
    // The start is handled only after the idle backlog in front of it was read: from then on
    // the socket has room, so none of the steady datagrams can meet a buffer still full (the
    // kernel's counter cannot tell such a drop from the idle flood's).
    ASSERT_NO_FATAL_FAILURE(RecordSteadyFeed(*p, prom, dataPort, 1000000));
    EXPECT_EQ(Metric(prom, "daxlogger_datagrams_lost_total{cause=kernel}"), 0) << ReadFile(prom);

    // Now while recording: what the kernel drops is the recording's loss.
    const uint32_t sent = FloodWhileStopped(*p, dataPort, 2000000, kFlood);
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(WaitUntil([&] { return Metric(prom, "daxlogger_logging") == 0; }, 30s))
        << p->Stderr();
    Quit(*p);
    const std::vector<long long> lost = RunLosses(p->Stderr());
    ASSERT_EQ(lost.size(), 3u) << p->Stderr();
    EXPECT_GT(lost[0], 0) << p->Stderr();
    const feed::SVerifyReport report = VerifyDir(logDir);
    EXPECT_EQ(report.datagrams + uint64_t(lost[0] + lost[1] + lost[2]), 200u + sent) << p->Stderr();
}

// A start that waited behind a backlog counts from where it came, not from where it was handed
// on: what the socket dropped after it is the recording's loss, however long the datagrams in
// front of it took. The reader is held (the whole process, SIGSTOP) while a flood fills the
// socket, the start comes, and a second flood finds no room: all of the second is lost to the
// recording, and must be counted.
TEST_F(ReceiveCountsTest, DropsAfterAStartThatWaitedBehindABacklogAreCounted) {
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    auto p = Start();
    p->Signal(SIGSTOP);
    constexpr uint32_t kFlood = 60000; // of 1,400 bytes: more than twice a 32 MB buffer
    const uint32_t before = Feeder(dataPort, 1e9, kFlood, 0, 1400, 1400).Join();
    StartLogging(logDir, "behind.dax");
    const uint32_t after = Feeder(dataPort, 1e9, 2000, 1000000, 1400, 1400).Join();
    p->Signal(SIGCONT);
    // Then a steady feed with room for it, and a stop.
    ASSERT_NO_FATAL_FAILURE(RecordSteadyFeed(*p, prom, dataPort, 2000000));
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(WaitUntil([&] { return Metric(prom, "daxlogger_logging") == 0; }, 30s))
        << p->Stderr();
    Quit(*p);
    const std::vector<long long> lost = RunLosses(p->Stderr());
    ASSERT_EQ(lost.size(), 3u) << p->Stderr();
    // Every datagram of the second flood was dropped after the start came. The reader, held,
    // cannot tell them from the first flood's: those may count too, nothing more.
    EXPECT_GE(lost[0], static_cast<long long>(after)) << p->Stderr();
    EXPECT_LE(lost[0], static_cast<long long>(before) + after) << p->Stderr();
    EXPECT_EQ(VerifyDir(logDir).datagrams, 200u);
}

// Outside systemd nobody ignores SIGPIPE for the logger: a standard error whose reader is gone
// must cost the lines written to it, not the process and the recording.
TEST_F(ReceiveCountsTest, AStandardErrorWithoutAReaderCostsLinesNotTheProcess) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]); // the reader is gone before the first line
    LoggerProcess p(suite.Root(), {"-debug", "31"}, "", {}, 0, fds[1]);
    close(fds[1]);
    ASSERT_TRUE(WaitUntil([] { return UdpPortBound(kCommandPort); }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(dataPort); }, 20s));
    StartLogging(logDir, "pipe.dax");
    Feeder feed(dataPort, 2000, 2000);
    ASSERT_EQ(feed.Join(), 2000u);
    EXPECT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 2000; }, 20s));
    EXPECT_TRUE(p.Running());
    Quit(p);
    EXPECT_TRUE(VerifyDir(logDir, 2000).Clean());
}

} // namespace
} // namespace reliability
