// A long paced feed with the operator's tool: one million datagrams of 1,400 bytes.

#include "ReliabilityFixture.h"

#include "../support/Shell.h"
#include "../support/Udp.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

using SoakTest = ReliabilityTest;

// The operator's tool, from the build's binary directory; every feed and the final check run it
// through the shell.
const std::string kDaxctl = std::string(DAX_BIN_DIR) + "/daxctl";

// Returns -1 when stat fails, so the waits below just keep polling until the file exists.
long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST_F(SoakTest, AMillionDatagramsArriveWholeAndMemoryStaysFlat) {
    // At 1,400 bytes a datagram, the warm-up fills 28,000,000 bytes and the whole run
    // 1,400,000,000.
    const long long total = 1000000, warmUp = 20000, size = 1400, rate = 10000;
    const std::string file = logDir + "/soak.dax";
    auto p = Start();
    StartLogging(logDir, "soak.dax");
    auto feed = [&](long long first, long long count) {
        return Shell(kDaxctl + " feed --rate " + std::to_string(rate) + " --size " +
                     std::to_string(size) + " --count " + std::to_string(count) + " --first " +
                     std::to_string(first) + " --port " + std::to_string(dataPort))
            .status;
    };
    // Memory is compared after the first datagrams: buffers and queues have their working size.
    ASSERT_EQ(feed(0, warmUp), 0);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(file) == warmUp * size; }, 60s)) << p->Stderr();
    const long before = RssKiB(p->Pid());

    // Numbering continues at warmUp, so the sequence stays unbroken for verify --expect.
    ASSERT_EQ(feed(warmUp, total - warmUp), 0);
    ASSERT_TRUE(WaitUntil([&] { return FileSize(file) == total * size; }, 120s))
        << FileSize(file) / size << " of " << total << " datagrams\n"
        << p->Stderr().substr(0, 20000);
    // Read before Quit, while the process still exists; afterwards RssKiB would give -1.
    const long after = RssKiB(p->Pid());
    Quit(*p);
    std::printf("resident memory of the logger: %ld KiB after %lld datagrams, %ld KiB after %lld\n",
                before, warmUp, after, total);

    const SRun verify =
        Shell(kDaxctl + " verify --expect " + std::to_string(total) + " '" + file + "'");
    EXPECT_EQ(verify.status, 0) << verify.text;
    // RunLosses gives all -1 when the totals are absent, so this also requires that the end
    // printed them.
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 0}));
    // Growth under 4 MiB between the warm-up and the millionth datagram counts as flat.
    EXPECT_LT(after - before, 4 * 1024)
        << "resident memory grew from " << before << " KiB to " << after << " KiB";
}

} // namespace
} // namespace reliability
