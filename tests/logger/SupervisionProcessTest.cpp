// Input supervision, failed opens, the rate monitor and rotation, with the real process.

#include "../support/Feeder.h"
#include "../support/LoggerTest.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const std::string kOn = "$VTORM,183,ON\n\r";

// Numbered feed datagrams of size bytes at a steady rate, from 0 until stopped.
struct SteadyFeed : Feeder {
    SteadyFeed(uint16_t port, double rate, std::size_t size = 200)
        : Feeder(port, rate, kUntilStopped, 0, size, size) {}
};

class SupervisionProcessTest : public LoggerTest {
  protected:
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
            ++n;
        return n;
    }
};

// The files, read in name order, hold the sent stream whole: every datagram once and in order.
void ExpectEveryDatagramOnceInOrder(const std::string& logDir,
                                    const std::vector<std::string>& files, uint32_t sent) {
    feed::CVerifier verifier(sent);
    for (auto& f : files)
        verifier.AddFile(ReadFile(logDir + "/" + f));
    auto r = verifier.Report();
    EXPECT_TRUE(r.Clean()) << "missing " << r.missing << " repeated " << r.repeated << " order "
                           << r.outOfOrder << " damaged " << r.corrupt;
    EXPECT_EQ(r.datagrams, sent);
}

TEST_F(SupervisionProcessTest, ReportsMissingDataEveryPeriodAndRecordsItOncePerTenSeconds) {
    suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1);
    auto p = Start();
    StartLogging(logDir, "x.dax");
    ASSERT_TRUE(
        WaitUntil([&] { return Count(p->Stderr(), "ERROR: No DAX data is received.") >= 3; }, 15s))
        << p->Stderr();
    EXPECT_NE(p->Stderr().find("\tTurn DAX logging off and on."), std::string::npos);
    // Stored by the messages' own thread: soon after the trace, not with it.
    EXPECT_TRUE(WaitUntil([&] { return Rows(1455) >= 1; }, 10s));
    EXPECT_EQ(Rows(1455), 1);
    Quit(*p);
}

TEST_F(SupervisionProcessTest, SteadyDataRepeatsTheOnStatusEachPeriod) {
    suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1);
    UdpListener status(kStatusPort);
    ASSERT_TRUE(status.Ok());
    auto p = Start();
    status.Collect(300ms); // the OFF pair of the start
    StartLogging(logDir, "steady.dax");
    SteadyFeed feeder(dataPort, 20);
    auto got = status.Collect(4500ms);
    feeder.Stop();
    size_t on = 0;
    for (auto& s : got)
        on += s == kOn;
    EXPECT_GE(on, 4u) << "one at the open and one per period";
    EXPECT_EQ(p->Stderr().find("No DAX data"), std::string::npos);
    Quit(*p);
}

TEST_F(SupervisionProcessTest, ReportsAFileThatCannotBeOpenedAndRecoversOnTheNextStart) {
    ASSERT_EQ(system(("mkdir -p '" + logDir + "' && touch '" + logDir + "/plainfile'").c_str()), 0);
    auto p = Start();
    std::string impossible = logDir + "//plainfile/sub";
    StartLogging(impossible, "x.dax");
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(1, 40)));
    ASSERT_TRUE(
        p->WaitForStderr("ERROR: Not able to open .dax log file: " + impossible + "\\x.dax", 10s))
        << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return Rows(1450) == 1; }, 10s));
    // The text row is a second insert after the numbered one.
    std::string text;
    EXPECT_TRUE(WaitUntil(
        [&] {
            text = suite.Query("SELECT mess FROM arrivedMessagesString");
            return text.find(logDir + "/plainfile/sub\\x.dax") != std::string::npos;
        },
        10s))
        << text;

    StartLogging(logDir, "good.dax");
    std::string d = DaxDatagram(2, 40);
    ASSERT_TRUE(SendUdp(dataPort, d));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/good.dax") == d; }, 10s)) << p->Stderr();
    Quit(*p);
}

TEST_F(SupervisionProcessTest, RateMonitorReportsAStreamBelowTheExpectedRateOnly) {
    suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1);
    suite.SetIntToken("RUNT_PARAM_DAX_EXPECTED_RATE", 30);
    suite.SetIntToken("RUNT_PARAM_DAX_RATE_PERCENT", 70);
    const std::string warning =
        "Warning: Frequency of received DAX datagrams is less than 70% of expected.";
    auto p = Start({"-noconsole"}, "- noconsole"); // standard error as the journal has it
    StartLogging(logDir, "full.dax");
    {
        SteadyFeed full(dataPort, 30);
        std::this_thread::sleep_for(3500ms);
    }
    EXPECT_EQ(p->Stderr().find(warning), std::string::npos) << p->Stderr();

    StartLogging(logDir, "third.dax");
    {
        SteadyFeed third(dataPort, 10);
        ASSERT_TRUE(p->WaitForStderr(warning, 10s)) << p->Stderr();
    }
    EXPECT_NE(p->Stderr().find("Expected/received (Hz): 30.00/"), std::string::npos);
    EXPECT_EQ(p->Stderr().find("',122);"), std::string::npos) << "the journal got SQL";
    Quit(*p);
}

// The slow one: one-minute rotation under a steady feed, nothing lost or repeated at the seams.
TEST_F(SupervisionProcessTest, RotatesEveryIntervalWithoutLosingADatagram) {
    auto p = Start();
    StartLogging(logDir, "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax", 1);
    SteadyFeed feeder(dataPort, 50, 300);
    // Two rotations, whenever they come: timer ticks are not corrected for load, so a rotation
    // can come late, and a machine under load must not fail the case by the clock.
    ASSERT_TRUE(WaitUntil([&] { return ListFiles(logDir).size() >= 3; }, 300s)) << p->Stderr();
    uint32_t sent = feeder.Stop();
    std::this_thread::sleep_for(1s);
    Quit(*p);
    auto files = ListFiles(logDir);
    ASSERT_GE(files.size(), 3u) << p->Stderr();
    ExpectEveryDatagramOnceInOrder(logDir, files, sent);
}

// The slow one with clock alignment: across two minute boundaries every file after the first
// begins at the top of a minute (the timer ticks late, not by seconds), one file per minute,
// with nothing lost or repeated at the seams.
TEST_F(SupervisionProcessTest, AlignedRotationBeginsAFileAtTheTopOfEachMinute) {
    suite.SetIntToken("RUNT_PARAM_DAX_ALIGN_TO_CLOCK", 1);
    auto p = Start();
    if (std::time(nullptr) % 60 >= 55) // the first file should not miss its minute entirely
        std::this_thread::sleep_for(6s);
    StartLogging(logDir, "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax", 1);
    SteadyFeed feeder(dataPort, 50, 300);
    // The file of the second boundary, however late the timer ticks under load (its name says
    // the minute it belongs to).
    ASSERT_TRUE(WaitUntil([&] { return ListFiles(logDir).size() >= 3; }, 240s)) << p->Stderr();
    uint32_t sent = feeder.Stop();
    std::this_thread::sleep_for(1s);
    Quit(*p);

    auto files = ListFiles(logDir); // DAXyyyymmdd_hhmmss.dax: sorted by name is in time order
    ASSERT_EQ(files.size(), 3u) << p->Stderr();
    int previousMinute = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(files[i].size(), 22u) << files[i];
        const int minute = std::stoi(files[i].substr(14, 2));
        const int second = std::stoi(files[i].substr(16, 2));
        if (i > 0) {
            EXPECT_LE(second, 2) << files[i] << " does not begin at the top of its minute";
            EXPECT_EQ(minute, (previousMinute + 1) % 60) << files[i];
        }
        previousMinute = minute;
    }
    ExpectEveryDatagramOnceInOrder(logDir, files, sent);
}

} // namespace
