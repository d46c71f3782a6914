// The log directory and the log file under faults of the file system.

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"

#include "../support/ShaCheck.h"
#include "../support/Udp.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

using FileFaultTest = ReliabilityTest;

// Sends datagrams first .. first + count - 1 and waits until they are all sent.
void Feed(uint16_t port, uint32_t first, uint32_t count) {
    Feeder feeder(port, 2000, count, first);
    ASSERT_EQ(feeder.Join(), count);
}

TEST_F(FileFaultTest, DirectoryRemovedWhileLoggingIsMadeAgainAndTakesTheFollowingDatagrams) {
    const std::string dir = logDir + "/day";
    const std::string file = dir + "/gone.dax";
    auto p = Start();
    StartLogging(dir, "gone.dax");
    Feed(dataPort, 0, 100);
    ASSERT_TRUE(WaitUntil([&] { return VerifyFiles({file}).datagrams == 100; }, 20s))
        << p->Stderr();

    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    Feed(dataPort, 100, 100);
    ASSERT_TRUE(WaitUntil([&] { return VerifyFiles({file}).datagrams == 100; }, 20s))
        << "datagrams after the removal went nowhere\n"
        << p->Stderr();
    auto r = VerifyFiles({file});
    EXPECT_TRUE(r.Clean());
    EXPECT_EQ(r.first, 100u);
    EXPECT_EQ(r.last, 199u);
    Quit(*p); // standard error, written off the job thread, may trail the file: read after the end
    EXPECT_NE(p->Stderr().find("ERROR: Datagram log file was removed:"), std::string::npos)
        << p->Stderr();
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 0}));
}

// The file is checked for removal once per batch of datagrams, not after every write: the
// datagrams written into the removed file since the last check are written again into the new
// one, so that everything sent after the removal is in it, also at a rate where many datagrams
// share a batch.
TEST_F(FileFaultTest, FileRemovedDuringAFastFeedLeavesNothingSentAfterItOutOfTheNewFile) {
    const std::string file = logDir + "/fast.dax";
    auto p = Start();
    StartLogging(logDir, "fast.dax");
    const uint32_t total = 40000;
    Feeder feeder(dataPort, 20000, total);
    ASSERT_TRUE(WaitUntil([&] { return feeder.Sent() > total / 3; }, 20s));
    ASSERT_EQ(::unlink(file.c_str()), 0);
    const uint32_t sentBefore = feeder.Sent();
    ASSERT_EQ(feeder.Join(), total);
    ASSERT_TRUE(WaitUntil([&] { return VerifyFiles({file}).last == total - 1; }, 30s))
        << p->Stderr();
    Quit(*p);
    auto r = VerifyFiles({file});
    EXPECT_TRUE(r.Clean()) << "missing " << r.missing << ", damaged " << r.corrupt;
    EXPECT_LE(r.first, sentBefore) << "datagrams sent after the removal went nowhere";
    EXPECT_EQ(r.datagrams, uint64_t(total) - r.first);
    EXPECT_EQ(Count(p->Stderr(), "ERROR: Datagram log file was removed:"), 1u);
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 0}));
    // The new file's checksum covers the datagrams written again into it, and only the new file.
    EXPECT_EQ(ListChecksumFiles(logDir), (std::vector<std::string>{"fast.dax.sha256"}));
    EXPECT_EQ(ShaCheck(logDir, "*.sha256"), 0);
}

// New files started by start commands in the middle of a fast feed: every datagram in exactly
// one file, the files in order of their first datagram holding the feed in order.
TEST_F(FileFaultTest, FilesStartedDuringAFastFeedHoldItWholeAndInOrder) {
    auto p = Start();
    StartLogging(logDir, "part0.dax");
    const uint32_t total = 40000;
    Feeder feeder(dataPort, 20000, total);
    for (int part = 1; part <= 4; ++part) {
        ASSERT_TRUE(WaitUntil([&] { return feeder.Sent() > part * total / 5; }, 20s));
        StartLogging(logDir, "part" + std::to_string(part) + ".dax");
    }
    ASSERT_EQ(feeder.Join(), total);
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == total; }, 30s))
        << p->Stderr();
    Quit(*p);
    auto r = VerifyDir(logDir, total);
    EXPECT_TRUE(r.Clean()) << "missing " << r.missing << ", repeated " << r.repeated
                           << ", out of order " << r.outOfOrder << ", damaged " << r.corrupt;
    EXPECT_EQ(ListFiles(logDir).size(), 5u);
    EXPECT_EQ(ListChecksumFiles(logDir).size(), 5u);
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 0}));
    // Hashed off the writing thread while the feed went on, each file's checksum still ends
    // exactly where the file does.
    EXPECT_EQ(ShaCheck(logDir, "*.sha256"), 0);
}

TEST_F(FileFaultTest, DirectoryUnwritableWhileLoggingKeepsTheOpenFileAndReportsTheNextOpen) {
    const std::string file = logDir + "/ro.dax";
    std::string why;
    const bool mounts = PrivateMounts(&why);
    auto p = Start();
    StartLogging(logDir, "ro.dax");
    Feed(dataPort, 0, 100);
    ASSERT_TRUE(WaitUntil([&] { return VerifyFiles({file}).datagrams == 100; }, 20s))
        << p->Stderr();

    // Root writes anywhere, so a read-only file system takes the directory's place for it.
    int under = open(logDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(under, 0);
    if (mounts)
        ASSERT_TRUE(MountTmpfs(logDir, true, &why)) << why;
    else
        ASSERT_EQ(chmod(logDir.c_str(), 0555), 0);
    auto sizeUnder = [&] {
        struct stat st {};
        return fstatat(under, "ro.dax", &st, 0) == 0 ? st.st_size : -1;
    };
    const off_t before = sizeUnder();
    Feed(dataPort, 100, 100);
    off_t expected = before;
    for (uint32_t i = 100; i < 200; ++i)
        expected += static_cast<off_t>(Feeder::SizeOf(i, 64, 1400));
    EXPECT_TRUE(WaitUntil([&] { return sizeUnder() == expected; }, 20s))
        << "the open file stops taking datagrams";

    StartLogging(logDir, "ro.dax"); // a new file is due: it cannot be made
    Feed(dataPort, 200, 1);
    ASSERT_TRUE(
        p->WaitForStderr("ERROR: Not able to open .dax log file: " + logDir + "\\ro.dax", 20s))
        << p->Stderr();
    EXPECT_NE(p->Stderr().find("Error: Not able to open file:"), std::string::npos);
    EXPECT_TRUE(WaitUntil([&] { return Rows(1450) == 1; }, 20s));

    // Writable again: the operator's next start command resumes logging.
    if (mounts)
        Unmount(logDir);
    else
        ASSERT_EQ(chmod(logDir.c_str(), 0755), 0);
    close(under);
    StartLogging(logDir, "ro.dax");
    Feed(dataPort, 201, 100);
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == 300; }, 20s)) << p->Stderr();
    Quit(*p);
    auto r = VerifyDir(logDir, 301);
    EXPECT_EQ(r.corrupt + r.repeated + r.outOfOrder, 0u);
    EXPECT_EQ(r.missing, 1u) << "only the datagram that met the failed open";
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 1}));
}

TEST_F(FileFaultTest, ExistingFileThatCannotBeMovedAsideIsKeptAndReported) {
    const std::string file = logDir + "/fixed.dax";
    const std::string precious = "an earlier run's records";
    { std::ofstream(file) << precious; }
    std::string why;
    if (PrivateMounts(&why)) {
        // A mount point cannot be renamed, not even by root.
        const std::string source = suite.Root() + "/precious";
        std::ofstream(source) << precious;
        ASSERT_TRUE(BindMount(source, file, &why)) << why;
    } else {
        ASSERT_EQ(chmod(logDir.c_str(), 0555), 0);
    }
    auto p = Start();
    StartLogging(logDir, "fixed.dax");
    Feed(dataPort, 0, 1);
    ASSERT_TRUE(p->WaitForStderr("Could not rename existing datagram log file:", 20s))
        << p->Stderr();
    ASSERT_TRUE(p->WaitForStderr("ERROR: Not able to open .dax log file:", 20s)) << p->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return Rows(1450) == 1; }, 20s));
    EXPECT_EQ(ReadFile(file), precious);

    // Still answering: another name works.
    chmod(logDir.c_str(), 0755);
    StartLogging(logDir, "other.dax");
    Feed(dataPort, 1, 50);
    ASSERT_TRUE(
        WaitUntil([&] { return VerifyFiles({logDir + "/other.dax"}).datagrams == 50; }, 20s))
        << p->Stderr();
    Quit(*p);
    EXPECT_EQ(ReadFile(file), precious);
}

} // namespace
} // namespace reliability
