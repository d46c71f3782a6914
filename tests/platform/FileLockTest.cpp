#include "platform/FileLock.h"

#include "tests/platform/LockHolder.h"
#include "tests/platform/TempRoot.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(FileLock, ExcludesASecondOpenInTheSameProcessUntilClosed) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    platform::FileLock first;
    platform::FileLock second;
    ASSERT_TRUE(first.Open(path));
    ASSERT_TRUE(second.Open(path));
    EXPECT_TRUE(first.TryLock());
    EXPECT_FALSE(second.TryLock());
    first.Close();
    EXPECT_TRUE(second.TryLock());
}

TEST(FileLock, ExcludesAnotherProcessUntilItLetsGo) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    LockHolder holder(path);
    ASSERT_TRUE(holder.Locked());
    platform::FileLock lock;
    ASSERT_TRUE(lock.Open(path));
    EXPECT_FALSE(lock.TryLock(0, 256));
    EXPECT_FALSE(lock.TryLock(255, 1));
    EXPECT_TRUE(lock.TryLock(256, 10)); // outside the held range
    holder.Release();
    EXPECT_TRUE(lock.TryLock(0, 256));
}

TEST(FileLock, ReleasesOnDestructionAndIsSeenByAnotherProcess) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    {
        platform::FileLock lock;
        ASSERT_TRUE(lock.Open(path));
        ASSERT_TRUE(lock.TryLock());
        LockHolder blocked(path);
        EXPECT_FALSE(blocked.Locked());
    }
    LockHolder holder(path);
    EXPECT_TRUE(holder.Locked());
}

TEST(FileLock, OpenTruncatesAndFailsWithoutDirectory) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    std::ofstream(path) << "old content";
    platform::FileLock lock;
    ASSERT_TRUE(lock.Open(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_TRUE(lock.IsOpen());

    platform::FileLock missing;
    EXPECT_FALSE(missing.Open(root.Path() + "/no/such/dir/token.lck"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.TryLock());
}

} // namespace
