// Power cuts under the real logger: its log directory and scratch directory (the note of the open
// file) on a file system that keeps only what was synced (PowerCutFs), cut at chosen and random
// moments. After each cut the logger starts again on what survived, and every file must hold a
// run of whole datagrams of what was sent, lose at most the sync period's worth, be sealed with
// a matching checksum file, and the interrupted file must be reported.

#include "../support/Feeder.h"
#include "../support/LoggerTest.h"
#include "../support/ShaCheck.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 400;      // datagrams per second
constexpr double kPeriod = 1.0; // RUNT_PARAM_DAX_SYNC_PERIOD at its default
// What a busy two-core machine adds to the bound: the job thread's lag behind the sender and one
// sync's duration.
constexpr double kSlack = 1.0;

// One recording between two starts of the logger, and what its cut must leave.
struct SRound {
    std::string prefix;                          // its files' names begin so
    uint32_t first = 0;                          // its first datagram's number
    uint32_t sentAtCut = 0;                      // numbers below this were sent before the cut
    enum { Open, Closing, Closed } state = Open; // the file at the cut
};

class PowerCutTest : public LoggerTest {
  protected:
    void SetUp() override {
#ifndef POWERCUT_FS
        GTEST_SKIP() << "built without libfuse3 (install libfuse3-dev): no power-cut file system";
#else
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            GTEST_SKIP() << "/dev/fuse cannot be opened (" << std::strerror(errno)
                         << "): no FUSE file system can be mounted here";
        ::close(fuse);
        LoggerTest::SetUp();
        root = suite.Root();
        mount = root + "/power";
        fs::create_directories(mount);
        const std::string disk = root + "/disk0";
        fs::create_directories(disk + "/logs");
        // The scratch directory (the note, the token lock) lives on the cut file system too.
        fs::rename(suite.Scratch(), disk + "/temp");
        fs::create_directory_symlink(mount + "/temp", suite.Scratch());
        logDir = mount + "/logs";
        backing = disk;
#endif
    }

    void TearDown() override {
        if (fsPid > 0) {
            ::umount2(mount.c_str(), MNT_DETACH);
            ::kill(fsPid, SIGKILL);
            ::waitpid(fsPid, nullptr, 0);
        }
    }

#ifdef POWERCUT_FS
    // Mounts the model over the backing directory; the image of its next cut goes to image.
    // Empty, or why it could not be mounted.
    std::string Mount() {
        image = root + "/disk" + std::to_string(++disks);
        const std::string log = root + "/powercut_fs.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {POWERCUT_FS, backing, image, mount};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&fsPid, POWERCUT_FS, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return std::string("cannot start powercut_fs: ") + std::strerror(spawned);
        struct stat top {};
        ::stat(root.c_str(), &top);
        bool ended = false;
        const bool mounted = WaitUntil(
            [&] {
                struct stat st {};
                ended = ::waitpid(fsPid, nullptr, WNOHANG) == fsPid;
                return ended || (::stat(mount.c_str(), &st) == 0 && st.st_dev != top.st_dev);
            },
            10s);
        if (ended)
            fsPid = -1;
        return mounted && !ended ? "" : "powercut_fs did not mount: " + ReadFile(log);
    }

    // Cuts the power (torn: pages written back on their own are kept), then the logger dies
    // with it; the next mount starts from what the disk held.
    void Cut(LoggerProcess& logger, bool torn) {
        ASSERT_EQ(::kill(fsPid, torn ? SIGUSR2 : SIGUSR1), 0);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(image + "/.cut"); }, 10s));
        logger.Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(logger.WaitExit(10s, &status));
        // Unmounted once nothing holds it; the daemon then ends.
        if (!WaitUntil([&] { return ::umount2(mount.c_str(), 0) == 0; }, 5s))
            ::umount2(mount.c_str(), MNT_DETACH);
        int fsStatus = 0;
        if (!WaitUntil([&] { return ::waitpid(fsPid, &fsStatus, WNOHANG) == fsPid; }, 10s)) {
            ::kill(fsPid, SIGKILL);
            ::waitpid(fsPid, nullptr, 0);
        }
        fsPid = -1;
        fs::remove(image + "/.cut");
        backing = image;
        // The memory file system goes with the power: the queue's ring with it.
        fs::remove(RuntimeDirectoryFor(suite.Root()) + "/DAXLOGGER.ring");
    }
#endif

    // Starts logging into one fixed name and feeds until its file is there.
    std::unique_ptr<Feeder> Record(const std::string& name) {
        StartLogging(logDir, name);
        auto feeder =
            std::make_unique<Feeder>(dataPort, kRate, Feeder::kUntilStopped, next, 60, 459);
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(logDir + "/" + name); }, 10s));
        return feeder;
    }

    // After the logger started again: what the round's cut left.
    void Check(const SRound& round, const std::string& err, int* sealedRows) {
        SCOPED_TRACE(round.prefix);
        std::vector<std::pair<uint32_t, std::string>> files; // by their first datagram
        for (const std::string& f : ListFiles(logDir)) {
            if (f.rfind(round.prefix, 0) != 0 || f.size() < 4 ||
                f.compare(f.size() - 4, 4, ".dax") != 0)
                continue;
            const std::string content = ReadFile(logDir + "/" + f);
            const auto numbers = feed::RecordedSequences(content);
            files.emplace_back(numbers.empty() ? UINT32_MAX : numbers.front(), content);
            EXPECT_TRUE(fs::exists(logDir + "/" + f + ".sha256")) << f << " sealed\n" << err;
        }
        std::sort(files.begin(), files.end());
        feed::CVerifier verifier;
        for (const auto& f : files)
            verifier.AddFile(f.second);
        const feed::SVerifyReport r = verifier.Report();
        EXPECT_EQ(r.corrupt, 0u) << "no torn datagram";
        EXPECT_EQ(r.repeated + r.outOfOrder + r.missing, 0u) << "one run, in order";
        const uint32_t kept = r.empty ? round.first : r.last + 1;
        if (!r.empty) {
            EXPECT_EQ(r.first, round.first);
        }
        const double lost = double(round.sentAtCut - kept) / kRate;
        std::printf("[ cut      ] %s: %u of %u datagrams kept, %.2f s lost\n", round.prefix.c_str(),
                    kept - round.first, round.sentAtCut - round.first, lost);
        if (round.state != SRound::Closed) {
            EXPECT_LE(lost, kPeriod + kSlack) << err;
        }
        // A file being closed at the cut may have been sealed by its close already.
        if (round.state == SRound::Open) {
            EXPECT_NE(err.find("Interrupted DAX recording"), std::string::npos) << err;
            EXPECT_NE(err.find(logDir + "/" + round.prefix), std::string::npos) << err;
        } else if (round.state == SRound::Closed) {
            EXPECT_EQ(kept, round.sentAtCut) << "a stop makes everything durable";
            EXPECT_EQ(err.find("Interrupted DAX recording"), std::string::npos) << err;
        }
        // Every file sealed, as the checksum tool sees it.
        std::string sidecars;
        for (const std::string& f : ListChecksumFiles(logDir))
            sidecars += " '" + f + "'";
        const SRun check = ShaCheckRun(logDir, sidecars);
        EXPECT_EQ(check.status, 0) << check.text;
        // One message per sealed file.
        std::size_t sealed = 0;
        for (std::size_t at = 0;
             (at = err.find("Interrupted DAX recording sealed", at)) != std::string::npos; ++at) {
            ++sealed;
            const std::size_t end = err.find(".\n", at);
            std::printf("[ cut      ]   %s\n", err.substr(at, end - at).c_str());
        }
        *sealedRows += static_cast<int>(sealed);
        // Raised on the job thread once the seal is done, stored by the messages' own thread.
        EXPECT_TRUE(WaitUntil([&] { return Rows(1463) >= *sealedRows; }, 10s));
        EXPECT_EQ(Rows(1463), *sealedRows);
    }

    std::string root, mount, backing, image;
    pid_t fsPid = -1;
    int disks = 0;
    uint32_t next = 0; // the next datagram's number
};

#ifdef POWERCUT_FS
TEST_F(PowerCutTest, EachCutLosesAtMostAPeriodAndLeavesWholeSealedFiles) {
    std::mt19937 random(std::random_device{}());
    const std::vector<std::string> args = {"-debug", "12"};
    if (const std::string error = Mount(); !error.empty())
        GTEST_SKIP() << error; // no FUSE mount allowed here (a container without the capability)
    auto logger = Start(args);
    SRound round;
    int sealedRows = 0;
    // Ends the round with a cut, starts the logger on what survived and checks the round.
    auto cutAndCheck = [&](Feeder& feeder, bool torn) {
        round.sentAtCut = feeder.Next();
        Cut(*logger, torn);
        feeder.Stop();
        next = feeder.Next();
        ASSERT_EQ(Mount(), "");
        logger = Start(args);
        // The seal runs beside the logger: done when the note has no file left to name (it
        // may still keep the recording, which the start resumed).
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string note = ReadFile(suite.Scratch() + "/DAXLOGGER.recording");
                return note.find("\nfile ") == std::string::npos;
            },
            20s))
            << ReadFile(suite.Scratch() + "/DAXLOGGER.recording");
        Check(round, logger->Stderr(), &sealedRows);
    };
    auto begin = [&](const std::string& prefix, decltype(SRound::state) state = SRound::Open) {
        round = SRound{prefix, next, 0, state};
    };

    // Seconds into the first file.
    begin("first");
    auto feeder = Record("first.dax");
    std::this_thread::sleep_for(1500ms);
    cutAndCheck(*feeder, false);

    // Right after a rotation (a new start closes the file and opens the next).
    begin("rotation");
    feeder = Record("rotation_a.dax");
    std::this_thread::sleep_for(800ms);
    StartLogging(logDir, "rotation_b.dax");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(logDir + "/rotation_b.dax"); }, 10s));
    std::this_thread::sleep_for(50ms);
    cutAndCheck(*feeder, true);

    // During a move-aside: the same name again. The cut may fall after the old file's close and
    // before the new file's name is durable: then nothing is left to seal.
    begin("aside", SRound::Closing);
    feeder = Record("aside.dax");
    std::this_thread::sleep_for(800ms);
    StartLogging(logDir, "aside.dax");
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    cutAndCheck(*feeder, false);

    // While the checksum file of a stopped recording is written.
    begin("stopping", SRound::Closing);
    feeder = Record("stopping.dax");
    std::this_thread::sleep_for(800ms);
    feeder->Stop();
    Command("$VTORM,181,\n\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 10));
    cutAndCheck(*feeder, true);

    // After a stop: nothing is lost, nothing to seal.
    begin("stopped", SRound::Closed);
    feeder = Record("stopped.dax");
    std::this_thread::sleep_for(600ms);
    feeder->Stop();
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(logDir + "/stopped.dax.sha256"); }, 10s));
    // The note, written off the job thread, lets go of the closed file after its checksum file.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFile(suite.Scratch() + "/DAXLOGGER.recording").find("/stopped.dax\n") ==
                   std::string::npos;
        },
        10s));
    cutAndCheck(*feeder, false);

    // At random moments.
    for (const char* prefix : {"random1", "random2"}) {
        begin(prefix);
        feeder = Record(std::string(prefix) + ".dax");
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
        cutAndCheck(*feeder, random() % 2 == 0);
    }
    Quit(*logger);
}
#endif

} // namespace
