#include "platform/FileSystem.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

// A log directory that is not made yet reports the space of the directory it will be made in.
TEST(FileSystem, AvailableBytesOfAMissingDirectoryAreThoseOfItsNearestParent) {
    TempRoot root;
    uint64_t parent = 0;
    uint64_t missing = 0;
    ASSERT_EQ(platform::AvailableBytes(root.Path(), &parent), 0);
    ASSERT_EQ(platform::AvailableBytes(root.Path() + "/not/made/yet/", &missing), 0);
    EXPECT_GT(parent, 0u);
    // The same file system; others may write to it between the two calls.
    EXPECT_NEAR(double(missing), double(parent), 64.0 * (1 << 20));

    std::ofstream(root.Path() + "/plain") << "x";
    uint64_t ignored = 0;
    EXPECT_EQ(platform::AvailableBytes(root.Path() + "/plain/sub", &ignored), 0)
        << "a file in the way: the space of the directory that holds it";
    // The metrics ask of the directory itself: a disk not mounted has no space to show.
    EXPECT_EQ(platform::AvailableBytes(root.Path() + "/not/made/yet/", &ignored, false), ENOENT);
}
