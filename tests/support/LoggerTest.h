// Base fixture of the tests that run the real logger: a provisioned suite with a free data port,
// a log directory, and the steps every such test takes.
#pragma once

#include "LoggerProcess.h"
#include "SuiteRoot.h"
#include "Udp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace testsupport {

// What a daxctl run gave back.
struct SDaxctlRun {
    int status = -1;    // exit status, -1 when it did not exit
    std::string output; // standard output and error
};

class LoggerTest : public ::testing::Test {
  protected:
    static constexpr uint16_t kCommandPort = 5094; // DAXLOGGER_CMD
    static constexpr uint16_t kStatusPort = 4002;  // operator interface

    void SetUp() override {
        dataPort = FreeUdpPort();
        suite.SetIntToken("DAX_DATAPORT", dataPort);
        logDir = suite.Root() + "/logs";
    }

    // Starts the logger and waits until readyText is on its standard error and both its ports
    // are bound: a sentence or a datagram sent before then is lost.
    std::unique_ptr<LoggerProcess> Start(std::vector<std::string> args = {"-debug", "31"},
                                         const std::string& readyText = "Job: JobWaitLogging") {
        auto p = std::make_unique<LoggerProcess>(suite.Root(), args);
        EXPECT_TRUE(p->WaitForStderr(readyText, std::chrono::seconds(20))) << p->Stderr();
        EXPECT_TRUE(
            WaitUntil([this] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); },
                      std::chrono::seconds(20)))
            << "the logger's ports were not bound\n"
            << p->Stderr();
        return p;
    }

    static void Command(const std::string& sentence) {
        ASSERT_TRUE(SendUdp(kCommandPort, sentence));
    }

    void StartLogging(const std::string& dir, const std::string& pattern, int interval = 30) {
        Command("$VTORM,180," + dir + "," + pattern + "," + std::to_string(interval) + "\n\r");
    }

    // Sentence 24, then the exit with status 0.
    static void Quit(LoggerProcess& p) {
        // A sentence sent before the command port is bound is lost: a test that quits right
        // after the option echo would otherwise wait for an end that never comes.
        WaitUntil([] { return UdpPortBound(kCommandPort); }, std::chrono::seconds(20));
        Command("$VTORM,24,\n\r");
        int status = -1;
        ASSERT_TRUE(p.WaitExit(std::chrono::seconds(30), &status)) << p.Stderr();
        EXPECT_EQ(status, 0) << p.Stderr();
    }

    // Runs daxctl with the arguments against the suite at root (the test's own by default).
    SDaxctlRun Daxctl(const std::string& args, const std::string& root = "") const {
        const std::string out = suite.Root() + "/daxctl.out";
        const std::string command = "VORM_ROOT='" + (root.empty() ? suite.Root() : root) +
                                    "' '" + DAX_BIN_DIR + "/daxctl' " + args + " >'" + out +
                                    "' 2>&1";
        SDaxctlRun run;
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.output = ReadFile(out);
        return run;
    }

    // Rows of arrivedMessages with the message number.
    int Rows(int number) const {
        return std::stoi(suite.Query("SELECT count(*) FROM arrivedMessages WHERE number=" +
                                     std::to_string(number)));
    }

    SuiteRoot suite;       // the provisioned VORM_ROOT
    uint16_t dataPort = 0; // DAX_DATAPORT of this test
    std::string logDir;    // where the tests let the logger write
};

} // namespace testsupport
