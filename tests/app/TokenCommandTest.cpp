// daxctl token against a provisioned suite root: it reads and sets a token in vorm.db and in
// the cache the logger reads, and a running logger takes a new data port at its next start of
// logging.
#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

class TokenCommandTest : public LoggerTest {
  protected:
    SDaxctlRun Token(const std::string& args) const { return TokenOn(suite.Root(), args); }
    SDaxctlRun TokenOn(const std::string& root, const std::string& args) const {
        return Daxctl("token " + args, root);
    }
};

TEST_F(TokenCommandTest, GetSetAndListGoThroughTheDatabaseAndTheCache) {
    SDaxctlRun run = Token("get DAX_DATAPORT");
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
        // Outside the token's range: what the logger could not use.
        {"set DAX_DATAPORT 99999", 2, "DAX_DATAPORT takes a UDP port from 1 to 65535, not 99999"},
        {"set DAX_DATAPORT 0", 2, "takes a UDP port from 1 to 65535, not 0"},
        {"set DAX_DATAPORT -5", 2, "takes a UDP port from 1 to 65535, not -5"},
        {"set RUNT_PARAM_DAX_INTERVAL_TIME -1", 2, "takes minutes, at least 1, not -1"},
        {"set RUNT_PARAM_DAX_INTERVAL_TIME 0", 2, "takes minutes, at least 1, not 0"},
        {"set RUNT_PARAM_DAX_CHECKSUM 2", 2, "RUNT_PARAM_DAX_CHECKSUM takes 0 or 1, not 2"},
        {"set RUNT_PARAM_DAX_RATE_PERCENT 101", 2, "takes percent from 1 to 100, not 101"},
        {"set RUNT_PARAM_DAX_MIN_FREE_MB -1", 2, "takes MiB, at least 0 (0: no watch), not -1"},
    };
    for (const auto& r : refused) {
        run = Token(r.args);
        EXPECT_EQ(run.status, r.status) << r.args << ": " << run.output;
        EXPECT_NE(run.output.find(r.says), std::string::npos) << r.args << ": " << run.output;
    }
    EXPECT_EQ(Token("get DAX_DATAPORT").output, std::to_string(dataPort) + "\n");
    EXPECT_EQ(Token("get RUNT_PARAM_DAX_INTERVAL_TIME").output, "15\n");
    // The ends of a range are taken.
    EXPECT_EQ(Token("set RUNT_PARAM_DAX_MIN_FREE_MB 0").status, 0);
    EXPECT_EQ(Token("set RUNT_PARAM_DAX_CHECKSUM 1").status, 0);

    // A root without a suite: one clear line, none of the token store's own warnings.
    run = TokenOn(suite.Root() + "/nothing-here", "list");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_EQ(run.output.rfind("daxctl: no suite under " + suite.Root() + "/nothing-here", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find("provision one with: "), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// Values stored past daxctl (by hand, by an older daxctl): the logger says at start which it does
// not use and what it uses instead, and uses that.
TEST_F(TokenCommandTest, TheLoggerWarnsAtStartAboutAValueOutsideItsRange) {
    suite.SetIntToken("DAX_DATAPORT", 65536 + 4464); // cut to 16 bits it would be 4464
    suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", -1);
    suite.SetIntToken("RUNT_PARAM_DAX_CHECKSUM", 0); // in its range: no word
    // Not Start: the data port it waits for is the one refused here.
    auto p = std::make_unique<LoggerProcess>(suite.Root(), std::vector<std::string>{"-noconsole"});
    ASSERT_TRUE(WaitUntil([] { return UdpPortBound(kCommandPort) && UdpPortBound(3041); }, 20s))
        << p->Stderr();
    EXPECT_FALSE(UdpPortBound(4464)) << p->Stderr();
    Quit(*p);
    const std::string err = p->Stderr();
    EXPECT_NE(err.find("WARNING: Token DAX_DATAPORT is 70000, not a UDP port from 1 to 65535: "
                       "the logger uses 3041 instead."),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("WARNING: Token RUNT_PARAM_DAX_MAX_WAIT_TIME is -1, not seconds, at least 1: "
                 "the logger uses 20 instead."),
        std::string::npos)
        << err;
    EXPECT_EQ(err.find("Token RUNT_PARAM_DAX_CHECKSUM"), std::string::npos) << err;
}

TEST_F(TokenCommandTest, ANewDataPortReachesTheLoggerAtItsNextStart) {
    auto p = Start();
    const uint16_t newPort = FreeUdpPort();
    ASSERT_EQ(Token("set DAX_DATAPORT " + std::to_string(newPort)).status, 0);
    StartLogging(logDir, "moved.dax");
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(newPort); }, 10s)) << p->Stderr();
    for (uint32_t s = 0; s < 5; ++s)
        ASSERT_TRUE(SendUdp(newPort, DaxDatagram(s, 100)));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/moved.dax").size() == 500u; }, 10s))
        << p->Stderr();
    Quit(*p);
}

} // namespace
