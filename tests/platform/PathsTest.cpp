/*
 * Checks how suite paths in drive-letter form map onto this system. NativePath puts the drive
 * letter, lower-cased, as a directory under the root and turns backslashes into slashes. VormRoot
 * reads VORM_ROOT with trailing slashes dropped, SuiteDataDirectory builds on the ProgramData
 * variable, and ScratchDirectory makes its directory.
 */
#include "platform/Paths.h"

#include "tests/platform/TempRoot.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, NativePathMapsDrivesAndSeparators) {
    TempRoot root;
    const std::string r = root.Path();
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"C:\\ormdata\\common\\dax", r + "/c/ormdata/common/dax"},
        {"D:\\data", r + "/d/data"},
        {"c:/temp/missingtokens.txt", r + "/c/temp/missingtokens.txt"},
        {"c:\\temp\\token.lck", r + "/c/temp/token.lck"},
        {"C:", r + "/c"},
        {"/data/dax", "/data/dax"},
        {"logs\\x", "logs/x"},
        {"", ""},
    };
    // Paths without a drive letter keep their form apart from the separators, and an empty path
    // stays empty.
    for (const auto& c : cases)
        EXPECT_EQ(platform::NativePath(c.in), c.out) << c.in;
}

TEST(Paths, RootDefaultsAndSuiteDirectoryFollowsProgramData) {
    TempRoot root;
    ::setenv("VORM_ROOT", (root.Path() + "//").c_str(), 1);
    EXPECT_EQ(platform::VormRoot(), root.Path());
    ::unsetenv("VORM_ROOT");
    EXPECT_EQ(platform::VormRoot(), "/var/lib/vorm");

    EXPECT_EQ(platform::SuiteDataDirectory(), "C:\\ProgramData\\Varnholt Maritime\\vorm\\");
    ::setenv("ProgramData", "D:\\PD", 1);
    EXPECT_EQ(platform::SuiteDataDirectory(), "D:\\PD\\Varnholt Maritime\\vorm\\");
    ::unsetenv("ProgramData");
}

TEST(Paths, ScratchDirectoryIsCreatedWhenMissing) {
    TempRoot root;
    const std::string scratch = platform::ScratchDirectory();
    EXPECT_EQ(scratch, root.Path() + "/c/temp/");
    EXPECT_TRUE(std::filesystem::is_directory(scratch));
}

} // namespace
