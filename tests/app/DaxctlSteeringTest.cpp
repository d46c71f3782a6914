// daxctl start, stop, reset and quit against the real logger and against nobody: they find out
// whether a logger took the sentence, and say the state it reports where the status port is
// free.
#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class DaxctlSteeringTest : public LoggerTest {};

TEST_F(DaxctlSteeringTest, NobodyOnTheCommandPortIsAnErrorNamingThePort) {
    ASSERT_FALSE(UdpPortBound(kCommandPort));
    const std::string port = " --port " + std::to_string(kCommandPort);
    for (const char* command : {"start --dir /tmp", "stop", "reset", "quit"}) {
        const SDaxctlRun run = Daxctl(command + port);
        EXPECT_EQ(run.status, 1) << command << ": " << run.output;
        EXPECT_NE(run.output.find("nothing listens on the command port 127.0.0.1:" +
                                  std::to_string(kCommandPort)),
                  std::string::npos)
            << run.output;
    }
    // --no-wait sends and returns, as the tool always did.
    const SDaxctlRun run = Daxctl("stop --no-wait" + port);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
}

TEST_F(DaxctlSteeringTest, ARunningLoggerTakesTheSentenceAndReportsItsState) {
    auto p = Start({"-noconsole"}, "- noconsole");
    ASSERT_FALSE(UdpPortBound(kStatusPort)) << "an operator interface holds the status port";
    const std::string port = " --port " + std::to_string(kCommandPort);
    // A reset reads the parameters again; the suite's are logging off, reported by 183 OFF.
    SDaxctlRun run = Daxctl("reset" + port);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("took the sentence; it reports logging OFF"), std::string::npos)
        << run.output;
    // A start is reported once its first datagram is written: none comes here.
    run = Daxctl("start --dir " + logDir + " --pattern steered.dax" + port);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("took the sentence; logging starts with the next datagram"),
              std::string::npos)
        << run.output;
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(0, 100)));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/steered.dax").size() == 100u; }, 10s))
        << p->Stderr();
    run = Daxctl("stop" + port);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("took the sentence"), std::string::npos) << run.output;
    run = Daxctl("quit" + port);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("took the sentence"), std::string::npos) << run.output;
    int status = -1;
    ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
    EXPECT_EQ(status, 0);
}

} // namespace
