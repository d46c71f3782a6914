// Ending the logger in the middle of a feed: killed outright, or told to end.

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"

#include "../support/Udp.h"
#include "tools/FeedFormat.h"

#include <algorithm>
#include <csignal>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

using ShutdownTest = ReliabilityTest;

TEST_F(ShutdownTest, KilledDuringAFastFeedLeavesEveryHandledDatagramWholeInTheFile) {
    const std::string file = logDir + "/kill.dax";
    std::string before;
    {
        auto p = Start();
        StartLogging(logDir, "kill.dax");
        Feeder feeder(dataPort, 10000, 200000);
        // Well into the feed: datagrams are arriving, queued and written at the same time.
        ASSERT_TRUE(WaitUntil([&] { return VerifyFiles({file}).datagrams >= 20000; }, 60s))
            << p->Stderr();
        p->Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(p->WaitExit(10s, &status));
        EXPECT_EQ(status, 128 + SIGKILL);
        feeder.Stop();
        before = ReadFile(file);
    }
    // Every record the logger wrote is whole and in order: nothing sat in a buffer of its own.
    auto r = VerifyFiles({file});
    EXPECT_EQ(r.corrupt, 0u) << "the file does not end on a whole datagram";
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.repeated + r.outOfOrder, 0u);
    EXPECT_EQ(r.missing, 0u) << "a gap among the datagrams the logger handled";
    EXPECT_GE(r.datagrams, 20000u);

    // The next run keeps the killed run's file and records beside it. What the killed run had
    // taken and not written waited in the queue's ring: the next run writes it first, into the
    // resumed recording's file of its own, from the datagram after the killed run's last, once.
    auto p = Start();
    StartLogging(logDir, "kill.dax");
    std::string d;
    feed::MakeDatagram(900000, 500, d);
    ASSERT_TRUE(SendUdp(dataPort, d));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(file) == d; }, 20s)) << p->Stderr();
    Quit(*p);
    std::vector<std::pair<uint32_t, std::string>> moved; // by the first datagram each holds
    for (const std::string& name : ListFiles(logDir))
        if (name != "kill.dax")
            moved.emplace_back(VerifyFiles({logDir + "/" + name}).first, logDir + "/" + name);
    std::sort(moved.begin(), moved.end());
    ASSERT_GE(moved.size(), 1u);
    ASSERT_LE(moved.size(), 2u) << "the killed run's file, and what it left in the ring";
    EXPECT_EQ(ReadFile(moved[0].second), before) << moved[0].second;
    std::vector<std::string> paths;
    for (const auto& m : moved)
        paths.push_back(m.second);
    auto all = VerifyFiles(paths);
    EXPECT_EQ(all.corrupt + all.repeated + all.outOfOrder + all.missing, 0u)
        << "corrupt " << all.corrupt << ", repeated " << all.repeated << ", out of order "
        << all.outOfOrder << ", missing " << all.missing;
    EXPECT_EQ(all.first, 0u);
}

// Sentence 24 from another process, and the two process signals that become it.
struct SEnding {
    const char* name;       // for the trace of a failure
    int signo;              // 0: the sentence
    const char* stdoutText; // what the signal handler writes
};

void PrintTo(const SEnding& ending, std::ostream* os) {
    *os << ending.name;
}

class EndingTest : public ReliabilityTest, public ::testing::WithParamInterface<SEnding> {};

TEST_P(EndingTest, EndingDuringAFeedClosesTheFileCleanlyWithStatusZero) {
    const SEnding ending = GetParam();
    const std::string file = logDir + "/end.dax";
    auto p = Start();
    StartLogging(logDir, "end.dax");
    Feeder feeder(dataPort, 3000, 100000);
    ASSERT_TRUE(WaitUntil([&] { return VerifyFiles({file}).datagrams >= 3000; }, 60s))
        << p->Stderr();
    if (ending.signo)
        p->Signal(ending.signo);
    else
        Command("$VTORM,24,\n\r");
    int status = -1;
    ASSERT_TRUE(p->WaitExit(60s, &status)) << p->Stderr();
    feeder.Stop();
    EXPECT_EQ(status, 0);
    EXPECT_NE(p->Stdout().find(ending.stdoutText), std::string::npos) << p->Stdout();

    std::string err = p->Stderr();
    auto closed = err.rfind("Closed datagram log file:\n\t " + logDir + "\\end.dax.");
    auto ends = err.rfind("DAXLogger terminates.");
    ASSERT_NE(closed, std::string::npos) << err;
    EXPECT_LT(closed, ends);
    auto lost = RunLosses(err);
    EXPECT_EQ(lost, (std::vector<long long>{0, 0, 0})) << err;

    auto r = VerifyFiles({file});
    EXPECT_TRUE(r.Clean()) << "damaged " << r.corrupt << ", missing " << r.missing;
    EXPECT_EQ(r.first, 0u);
    EXPECT_GE(r.datagrams, 3000u);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest,
                         ::testing::Values(SEnding{"Sentence24", 0, ""},
                                           SEnding{"Sigterm", SIGTERM,
                                                   "Cleaning up after termination by OP system."},
                                           SEnding{"Sigint", SIGINT, "Cleaning up after ctrl-C"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What arrives behind sentence 24 is never handled, never a loss, and never leaks: commands with
// data and datagrams sent at once after it are counted in the last lines under a name of their
// own, and the process ends cleanly (under the sanitizers, without a leak).
TEST_F(ShutdownTest, WhatArrivesBehindSentence24IsCountedOnItsOwn) {
    auto p = Start();
    StartLogging(logDir, "behind.dax");
    std::string d;
    feed::MakeDatagram(0, 200, d);
    ASSERT_TRUE(SendUdp(dataPort, d));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/behind.dax") == d; }, 20s))
        << p->Stderr();
    Command("$VTORM,24,\n\r");
    Command("$VTORM,6\n\r");
    Command("$VTORM,180," + logDir + ",behind.dax,30\n\r");
    for (uint32_t i = 1; i <= 100; ++i) {
        feed::MakeDatagram(i, 200, d);
        ASSERT_TRUE(SendUdp(dataPort, d));
    }
    int status = -1;
    ASSERT_TRUE(p->WaitExit(60s, &status)) << p->Stderr();
    EXPECT_EQ(status, 0);
    const std::string err = p->Stderr();
    EXPECT_EQ(RunLosses(err), (std::vector<long long>{0, 0, 0})) << err;
    EXPECT_NE(err.find("Arrived behind sentence 24 and not handled: 100 DAX datagrams, 2 command "
                       "sentences."),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadFile(logDir + "/behind.dax").size(), 200u) << "a datagram behind 24 was written";
}

} // namespace
} // namespace reliability
