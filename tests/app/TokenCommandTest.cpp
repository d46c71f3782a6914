// daxctl token against a provisioned suite root: it reads and sets a token in vorm.db and in
// the cache the logger reads, and a running logger takes a new data port at its next start of
// logging.
#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

struct SRun {
    int status = -1;
    std::string output; // standard output and error
};

class TokenCommandTest : public LoggerTest {
  protected:
    SRun Token(const std::string& args) const {
        const std::string out = suite.Root() + "/daxctl.out";
        const std::string command = "VORM_ROOT='" + suite.Root() + "' '" + DAX_BIN_DIR +
                                    "/daxctl' token " + args + " >'" + out + "' 2>&1";
        SRun run;
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.output = ReadFile(out);
        return run;
    }
};

TEST_F(TokenCommandTest, GetSetAndListGoThroughTheDatabaseAndTheCache) {
    SRun run = Token("get DAX_DATAPORT");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, std::to_string(dataPort) + "\n");

    run = Token("set RUNT_PARAM_DAX_INTERVAL_TIME 15");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(suite.Query("SELECT value FROM integer_values WHERE id=(SELECT value_id FROM "
                          "token_value WHERE token='RUNT_PARAM_DAX_INTERVAL_TIME')"),
              "15");
    const std::string cache = ReadFile(suite.SuiteData() + "/ORMTokens.json");
    EXPECT_NE(cache.find("\"Value\": \"15\""), std::string::npos) << cache;
    run = Token("set DAX_CORR_DIR 'C:\\data disk\\dax'");
    EXPECT_EQ(run.status, 0) << run.output;
    run = Token("list");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("RUNT_PARAM_DAX_INTERVAL_TIME"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("text     C:\\data disk\\dax"), std::string::npos) << run.output;

    // Refused, with the reason, and nothing changed.
    const struct {
        const char* args;
        int status;
        const char* says;
    } refused[] = {
        {"set DAX_DATAPORT many", 3, "takes an integer, not 'many'"},
        {"set NO_SUCH_TOKEN 1", 3, "no token NO_SUCH_TOKEN"},
        {"get NO_SUCH_TOKEN", 3, "no token NO_SUCH_TOKEN"},
        {"set DAX_DATAPORT", 2, "usage: daxctl token"},
        {"", 2, "usage: daxctl token"},
    };
    for (const auto& r : refused) {
        run = Token(r.args);
        EXPECT_EQ(run.status, r.status) << r.args << ": " << run.output;
        EXPECT_NE(run.output.find(r.says), std::string::npos) << r.args << ": " << run.output;
    }
    EXPECT_EQ(Token("get DAX_DATAPORT").output, std::to_string(dataPort) + "\n");
}

TEST_F(TokenCommandTest, ANewDataPortReachesTheLoggerAtItsNextStart) {
    auto p = Start();
    const uint16_t newPort = FreeUdpPort();
    ASSERT_EQ(Token("set DAX_DATAPORT " + std::to_string(newPort)).status, 0);
    StartLogging(logDir, "moved.dax");
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(newPort); }, 10s)) << p->Stderr();
    for (uint32_t s = 0; s < 5; ++s)
        ASSERT_TRUE(SendUdp(newPort, DaxDatagram(s, 100)));
    std::this_thread::sleep_for(500ms);
    Quit(*p);
    EXPECT_EQ(ReadFile(logDir + "/moved.dax").size(), 500u) << p->Stderr();
}

} // namespace
