// A logger started on a root that was never provisioned, as a new user would start it: the raw
// failures stay, one sentence says why and names the command that lays a suite out, and the
// logger runs on its defaults.

#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <thread>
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
        // Still running on its defaults: it takes the end sentence on its command port.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(p.Running()) << p.Stderr();
        ASSERT_TRUE(SendUdp(5094, "$VTORM,24,\n\r"));
        int status = -1;
        ASSERT_TRUE(p.WaitExit(30s, &status)) << p.Stderr();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Occurrences(p.Stderr(), said), 1u) << p.Stderr();
    }
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

} // namespace
