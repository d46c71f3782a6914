// What reaches the journal of a logger run as the service runs it: with the debug mask 0, every
// error and warning on standard error with the system's reason, one line per cause however many
// datagrams meet it, and none of the token store's routine notes.
#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The QT_LOGGING_RULES the unit sets.
std::string UnitQtLoggingRules() {
    std::ifstream unit(std::string(DAX_SOURCE_DIR) + "/platform/systemd/daxlogger.service");
    std::string line;
    std::smatch m;
    const std::regex rule("^Environment=\"?QT_LOGGING_RULES=([^\"]*)\"?$");
    while (std::getline(unit, line))
        if (std::regex_match(line, m, rule))
            return m[1];
    return "";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class JournalErrorsTest : public LoggerTest {};

TEST_F(JournalErrorsTest, ErrorsReachStandardErrorWithTheReasonUnderMaskZero) {
    const std::string rules = UnitQtLoggingRules();
    ASSERT_FALSE(rules.empty()) << "the unit sets no QT_LOGGING_RULES";
    LoggerProcess p(suite.Root(), {"-noconsole"}, "", {{"QT_LOGGING_RULES", rules}});
    ASSERT_TRUE(WaitUntil([] { return UdpPortBound(kCommandPort); }, 20s)) << p.Stderr();

    // A directory that cannot be made, even by root: its parent is a regular file.
    const std::string blocker = suite.Root() + "/not-a-directory";
    std::ofstream(blocker) << "x";
    StartLogging(blocker + "/dax", "blocked.dax");
    std::this_thread::sleep_for(300ms);
    for (uint32_t s = 0; s < 200; ++s)
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 100)));
    EXPECT_TRUE(p.WaitForStderr("ERROR: Not able to open .dax log file", 10s)) << p.Stderr();
    Quit(p);

    const std::string err = p.Stderr();
    EXPECT_NE(err.find(blocker + "/dax cannot be made in " + blocker + ": Not a directory"),
              std::string::npos)
        << err;
    // One line, not one per datagram; and the run's losses at the end.
    EXPECT_EQ(Count(err, "ERROR: Not able to open .dax log file"), 1u) << err;
    EXPECT_NE(err.find("DAX datagrams lost in this run"), std::string::npos) << err;
    // The token store's routine notes stay out.
    EXPECT_EQ(err.find("File lock secured"), std::string::npos) << err;
    EXPECT_EQ(err.find("Get token"), std::string::npos) << err;
    // Every token the logger read is seeded.
    EXPECT_EQ(ReadFile(suite.Scratch() + "/missingtokens.txt"), "");
}

} // namespace
