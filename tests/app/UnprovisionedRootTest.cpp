// A logger started on a root that was never provisioned, as a new user would start it: the raw
// failures stay, one sentence says why and names the command that lays a suite out, and the
// logger runs on its defaults.

#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(UnprovisionedRootTest, SaidOnceWithTheProvisioningCommandWhateverTheTraceSettings) {
    char dir[] = "/tmp/daxempty.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string root = dir;
    const std::string said = "No suite database was found under " + root + " (";
    char provision[PATH_MAX];
    ASSERT_NE(::realpath(DAX_SOURCE_DIR "/scripts/provision", provision), nullptr);
    const std::string command = "Provision one with: " + std::string(provision) + " " + root;

    // Trace echoed to standard error, trace kept off it, no trace at all.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-debug", "8"}, {"-debug", "8", "-noconsole"}, {}}) {
        LoggerProcess p(root, args, root);
        ASSERT_TRUE(WaitUntil([&] { return p.Stderr().find(command) != std::string::npos; }, 20s))
            << p.Stderr();
        EXPECT_NE(p.Stderr().find("IM002"), std::string::npos) << "the raw error stays";
        // Still running on its defaults: it binds its command port and takes the end sentence.
        ASSERT_TRUE(WaitUntil([] { return UdpPortBound(5094); }, 30s)) << p.Stderr();
        ASSERT_TRUE(p.Running()) << p.Stderr();
        ASSERT_TRUE(SendUdp(5094, "$VTORM,24,\n\r"));
        int status = -1;
        ASSERT_TRUE(p.WaitExit(30s, &status)) << p.Stderr();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Occurrences(p.Stderr(), said), 1u) << p.Stderr();
    }

    // Under systemd (standard error is the journal's stream) each of these warnings carries the
    // warning priority, so that journalctl -p warning shows them: the sentence, the database's
    // refusal and the token store's complaints.
    {
        LoggerProcess p(root, {}, root, {{"JOURNAL_STREAM", ""}});
        ASSERT_TRUE(WaitUntil([&] { return p.Stderr().find(command) != std::string::npos; }, 20s))
            << p.Stderr();
        ASSERT_TRUE(WaitUntil([] { return UdpPortBound(5094); }, 30s)) << p.Stderr();
        ASSERT_TRUE(SendUdp(5094, "$VTORM,24,\n\r"));
        int status = -1;
        ASSERT_TRUE(p.WaitExit(30s, &status)) << p.Stderr();
        const std::string err = p.Stderr();
        EXPECT_NE(err.find("<4>WARNING: " + said), std::string::npos) << err;
        EXPECT_NE(err.find("<4>Database "), std::string::npos) << err;
        std::size_t tokenWarnings = 0;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Couldn't open") != std::string::npos) {
                ++tokenWarnings;
                EXPECT_EQ(line.rfind("<4>", 0), 0u) << line;
            }
            if (line.find("WARNING") != std::string::npos ||
                line.find("cannot connect") != std::string::npos) {
                EXPECT_EQ(line.rfind("<4>", 0), 0u) << line;
            }
        }
        EXPECT_GT(tokenWarnings, 0u) << err;
    }
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    // And the runtime directory its loggers kept their ring in.
    EXPECT_EQ(std::system(("rm -rf '" + RuntimeDirectoryFor(root) + "'").c_str()), 0);
}

} // namespace
