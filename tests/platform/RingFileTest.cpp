/*
 * Tests the platform ring file: which directory it goes in, how a process name becomes a file
 * name, how a ring is created, locked, refused and set aside, and how its pages are taken and
 * given back. Each test needing a memory file system makes a MemoryDirectory and skips when its
 * path is empty. The first test ends by unsetting RUNTIME_DIRECTORY and pointing XDG_RUNTIME_DIR
 * back at the memory directory, so later tests start from the same environment.
 */
#include "platform/RingFile.h"

#include "TempRoot.h"
#include "tests/support/MemoryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// 64 pages of 4096 bytes, 262144 in all: the ring size the opening tests use.
constexpr uint64_t kBytes = 64 * 4096;

// The temporary stream is closed at the end of the statement, so the file is whole before the
// caller's next step.
void Write(const std::string& path, std::size_t bytes) {
    std::ofstream(path) << std::string(bytes, 'x');
}

} // namespace

// The ring goes to the first private directory on a memory file system: never a directory on a
// disk, nor one another user owns or others may write; the service's own comes first.
TEST(RingFile, TheDirectoryIsPrivateAndInMemoryOrNone) {
    MemoryDirectory memory;
    if (memory.Path().empty())
        GTEST_SKIP() << "no /dev/shm";
    TempRoot disk; // a directory on the disk
    std::string why;

    EXPECT_EQ(platform::RingDirectory(why), memory.Path()); // XDG_RUNTIME_DIR

    const std::string service = memory.Path() + "/service";
    ASSERT_EQ(::mkdir(service.c_str(), 0700), 0);
    ::setenv("RUNTIME_DIRECTORY", (service + ":" + memory.Path()).c_str(), 1);
    // RUNTIME_DIRECTORY is a colon-separated list; its first entry, service, is private and in
    // memory, so it wins over the memory directory after it.
    EXPECT_EQ(platform::RingDirectory(why), service);

    ::setenv("RUNTIME_DIRECTORY", disk.Path().c_str(), 1);
    ::chmod(disk.Path().c_str(), 0700);
    // The disk directory is private but not in memory, so it is passed over for XDG_RUNTIME_DIR,
    // and why records the reason.
    EXPECT_EQ(platform::RingDirectory(why), memory.Path());
    EXPECT_NE(why.find("not a memory file system"), std::string::npos) << why;

    ::chmod(service.c_str(), 0770);
    ::setenv("RUNTIME_DIRECTORY", service.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", disk.Path().c_str(), 1);
    // With service now group-writable (0770) and XDG_RUNTIME_DIR on disk, neither candidate
    // qualifies, so the choice falls to a per-user directory under /dev/shm named by the effective
    // user id.
    const std::string shm = "/dev/shm/daxlogger-" + std::to_string(::geteuid());
    struct stat st {};
    // Whether it existed before decides whether the test removes it afterwards.
    const bool hadShm = ::stat(shm.c_str(), &st) == 0;
    EXPECT_EQ(platform::RingDirectory(why), shm);
    if (!hadShm)
        ::rmdir(shm.c_str()); // the test's, not a logger's
    EXPECT_NE(why.find("others may write"), std::string::npos) << why;
    ::unsetenv("RUNTIME_DIRECTORY");
    ::setenv("XDG_RUNTIME_DIR", memory.Path().c_str(), 1);
}

TEST(RingFile, AProcessNameIsNeverAPath) {
    EXPECT_EQ(platform::RingPath("/run/x", "DAXLOGGER"), "/run/x/DAXLOGGER.ring");
    // '.', '/' and space are percent-encoded, so a name can never climb out of the directory.
    EXPECT_EQ(platform::RingPath("/run/x", "../a b"), "/run/x/%2E%2E%2Fa%20b.ring");
    // A 300-character name is cut to 200: "/run/x/" plus 200 plus ".ring" (5 characters).
    EXPECT_EQ(platform::RingPath("/run/x", std::string(300, 'n')).size(),
              std::string("/run/x/").size() + 200 + 5);
}

// Made whole and locked; a second opening finds it taken; files the user may not trust are
// refused, not mapped; set aside they go to ".bad".
TEST(RingFile, OpensOnlyAFileOfItsOwnAndHoldsIt) {
    MemoryDirectory memory;
    if (memory.Path().empty())
        GTEST_SKIP() << "no /dev/shm";
    const std::string path = memory.Path() + "/R.ring";
    std::string problem;
    {
        platform::RingFile file;
        ASSERT_EQ(file.Open(path, kBytes, problem), platform::RingFile::EOpen::Created) << problem;
        EXPECT_EQ(file.Size(), kBytes);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Marks the last byte so the reopening below can show the contents lasted.
        file.Data()[kBytes - 1] = 7;

        platform::RingFile second;
        // The first file still holds its lock, so a second opening gets Taken and leaves nothing
        // open.
        EXPECT_EQ(second.Open(path, kBytes, problem), platform::RingFile::EOpen::Taken);
        EXPECT_FALSE(second.IsOpen());
    }
    {
        platform::RingFile again;
        // The first holder was destroyed at the block's end, freeing the lock, so the existing
        // file is Opened, not Created.
        ASSERT_EQ(again.Open(path, kBytes, problem), platform::RingFile::EOpen::Opened) << problem;
        EXPECT_EQ(again.Data()[kBytes - 1], 7);
    }

    struct SCase {
        const char* what;
        void (*spoil)(const std::string& path);
        const char* reason;
    };
    // Each case starts from a whole 0600 file, spoils it one way, and must be Refused with a
    // reason naming the cause.
    const SCase cases[] = {
        {"another owner", [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 4242, -1), 0); },
         "owned by user 4242"},
        {"group may write", [](const std::string& p) { ::chmod(p.c_str(), 0620); },
         "others may write"},
        {"others may write", [](const std::string& p) { ::chmod(p.c_str(), 0602); },
         "others may write"},
        {"cut short",
         [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), kBytes - 100), 0); },
         "no whole ring"},
        {"empty", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); },
         "no whole ring"},
        {"a link",
         [](const std::string& p) {
             Write(p + ".elsewhere", kBytes);
             ::unlink(p.c_str());
             ASSERT_EQ(::symlink((p + ".elsewhere").c_str(), p.c_str()), 0);
         },
         "symbolic link"},
        {"a directory",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
         },
         "not a regular file"},
    };
    for (const SCase& c : cases) {
        // Giving a file to another user needs root, so that case runs only as root.
        if (::geteuid() != 0 && std::string(c.what) == "another owner")
            continue; // only root may give a file away
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        Write(path, kBytes);
        ::chmod(path.c_str(), 0600);
        c.spoil(path);
        platform::RingFile file;
        problem.clear();
        const auto opened = file.Open(path, kBytes, problem);
        EXPECT_EQ(opened, platform::RingFile::EOpen::Refused) << c.what;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.what << ": " << problem;
        EXPECT_FALSE(file.IsOpen()) << c.what;
        // A directory is not set aside; it is removed and the loop goes on.
        if (std::string(c.what) == "a directory") {
            ::rmdir(path.c_str());
            continue;
        }
        EXPECT_EQ(file.SetAside(path), path + ".bad") << c.what;
        struct stat st {};
        // lstat, so a leftover symbolic link is seen itself rather than followed.
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << c.what;
        EXPECT_EQ(::lstat((path + ".bad").c_str(), &st), 0) << c.what;
    }
}

// Pages are taken when allocated and given back when asked: the file's blocks follow.
TEST(RingFile, PagesComeAndGo) {
    MemoryDirectory memory;
    if (memory.Path().empty())
        GTEST_SKIP() << "no /dev/shm";
    const std::string path = memory.Path() + "/P.ring";
    platform::RingFile file;
    std::string problem;
    // One page plus 8 MiB; a newly created file has no blocks yet.
    ASSERT_EQ(file.Open(path, 4096 + (8u << 20), problem), platform::RingFile::EOpen::Created);
    auto blocks = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // st_blocks counts 512-byte units.
        return uint64_t(st.st_blocks) * 512;
    };
    EXPECT_EQ(blocks(), 0u);
    ASSERT_EQ(file.Allocate(4096, 4u << 20), 0);
    EXPECT_GE(blocks(), 4u << 20);
    ASSERT_EQ(file.GiveBack(4096, 4u << 20), 0);
    // After 4 MiB is given back, fewer than 64 KiB stay allocated.
    EXPECT_LT(blocks(), 64u * 1024);
}
