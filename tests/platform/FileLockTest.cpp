/*
 * Tests platform::FileLock, a lock on a byte range of a file that Open creates or truncates.
 * TryLock tries the lock without waiting and answers Locked, Held when someone else has the range,
 * or Failed. Exclusion is checked between two FileLock objects of one process and against
 * LockHolder, a forked child that locks bytes 0..255 with its own system calls. Unlock keeps the
 * descriptor open for a later TryLock, while Close and destruction let others in.
 */
#include "platform/FileLock.h"

#include "tests/platform/LockHolder.h"
#include "tests/platform/TempRoot.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using Attempt = platform::FileLock::Attempt;

TEST(FileLock, ExcludesASecondOpenInTheSameProcessUntilClosed) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    platform::FileLock first;
    platform::FileLock second;
    ASSERT_TRUE(first.Open(path));
    ASSERT_TRUE(second.Open(path));
    EXPECT_EQ(first.TryLock(), Attempt::Locked);
    // Held here shows that exclusion works per opened FileLock, not per process: two objects in
    // the same process still shut each other out.
    EXPECT_EQ(second.TryLock(), Attempt::Held);
    first.Close();
    EXPECT_EQ(second.TryLock(), Attempt::Locked);
}

TEST(FileLock, ExcludesAnotherProcessUntilItLetsGo) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    LockHolder holder(path);
    ASSERT_TRUE(holder.Locked());
    platform::FileLock lock;
    ASSERT_TRUE(lock.Open(path));
    // The child holds 256 bytes from offset 0, so both this range and its last byte, 255, overlap
    // it, while a range starting at 256 lies just past it.
    EXPECT_EQ(lock.TryLock(0, 256), Attempt::Held);
    EXPECT_EQ(lock.TryLock(255, 1), Attempt::Held);
    EXPECT_EQ(lock.TryLock(256, 10), Attempt::Locked); // outside the held range
    holder.Release();
    EXPECT_EQ(lock.TryLock(0, 256), Attempt::Locked);
}

TEST(FileLock, ReleasesOnDestructionAndIsSeenByAnotherProcess) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    {
        platform::FileLock lock;
        ASSERT_TRUE(lock.Open(path));
        ASSERT_EQ(lock.TryLock(), Attempt::Locked);
        LockHolder blocked(path);
        // The child's attempt is refused while this lock lives, so Locked reports false.
        EXPECT_FALSE(blocked.Locked());
    }
    LockHolder holder(path);
    EXPECT_TRUE(holder.Locked());
}

// The token store keeps its lock file open: an unlock on the kept descriptor lets another
// process in, and a lock file removed or replaced is told, so that it can be opened again.
TEST(FileLock, UnlockKeepsTheFileOpenAndRemovalIsSeen) {
    TempRoot root;
    const std::string path = root.Path() + "/token.lck";
    platform::FileLock lock;
    ASSERT_TRUE(lock.Open(path));
    // Names tells whether the path still leads to the file this lock opened. After a removal, and
    // after a new file takes the name, it answers false until Open is called again.
    EXPECT_TRUE(lock.Names(path));
    ASSERT_EQ(lock.TryLock(), Attempt::Locked);
    EXPECT_FALSE(LockHolder(path).Locked());
    lock.Unlock();
    EXPECT_TRUE(lock.IsOpen());
    {
        LockHolder other(path);
        EXPECT_TRUE(other.Locked());
        EXPECT_EQ(lock.TryLock(), Attempt::Held);
    }
    EXPECT_EQ(lock.TryLock(), Attempt::Locked);
    lock.Unlock();
    std::filesystem::remove(path);
    EXPECT_FALSE(lock.Names(path));
    std::ofstream(path) << "";
    EXPECT_FALSE(lock.Names(path)); // another file of the same name
    ASSERT_TRUE(lock.Open(path));
    EXPECT_TRUE(lock.Names(path));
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
    EXPECT_EQ(missing.TryLock(), Attempt::Failed);
}

TEST(FileLock, AnErrorOtherThanAHolderFailsAtOnceWithItsText) {
    TempRoot root;
    platform::FileLock lock;
    ASSERT_TRUE(lock.Open(root.Path() + "/token.lck"));
    std::string error;
    // The system refuses the range itself: no holder, so nothing that waiting would change.
    EXPECT_EQ(lock.TryLock(-1, 10, &error), Attempt::Failed);
    EXPECT_EQ(error, "Invalid argument");
    lock.Close();
    // After Close, TryLock fails with its own message rather than a system error text.
    EXPECT_EQ(lock.TryLock(0, 256, &error), Attempt::Failed);
    EXPECT_EQ(error, "the lock file is not open");
}

} // namespace
