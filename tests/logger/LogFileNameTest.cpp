#include "logger/LogFileName.h"
#include "tests/logger/CalendarTime.h"

#include <gtest/gtest.h>

namespace {

std::string Name(const std::string& dir, const std::string& pattern, const std::tm& utc) {
    return ForceDaxExtension(ExpandFileName(JoinLogPath(dir, pattern), utc));
}

TEST(LogFileName, BuildsNamesFromDirectoryPatternAndUtcTime) {
    const std::tm t = CalendarTime(2024, 5, 17, 13, 45, 9);
    struct Case {
        const char* dir;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"C:\\ormdata\\common\\dax", "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax",
         "C:\\ormdata\\common\\dax\\DAX20240517_134509.dax"},
        {"D:\\data", "DAX_TOKD_.dax", "D:\\data\\DAX17.dax"},
        // Every occurrence, also in the directory part.
        {"D:\\_TOKY_\\_TOKM_", "_TOKD__TOKD_.dax", "D:\\2024\\05\\1717.dax"},
        // No "." in the pattern: ".dax" is appended.
        {"D:\\data", "LOG_TOKY_", "D:\\data\\LOG2024.dax"},
        // The last "." of the file name cuts; one in the directory never does, so the file
        // stays in its directory.
        {"D:\\data.v2", "LOG", "D:\\data.v2\\LOG.dax"},
        {"/srv/rec.d", "sub.x/LOG", "/srv/rec.d\\sub.x/LOG.dax"},
        {"D:\\data", "x.txt", "D:\\data\\x.dax"},
        // A directory ending in "\" keeps both backslashes.
        {"D:\\data\\", "x.dax", "D:\\data\\\\x.dax"},
        {"/srv/dax", "x_TOKH__TOKN__TOKS_.dax", "/srv/dax\\x134509.dax"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Name(c.dir, c.pattern, t), c.expected) << c.dir << " + " << c.pattern;
}

TEST(LogFileName, DirectoryPartEndsAtTheLastSeparator) {
    EXPECT_EQ(DirectoryPart("C:\\a\\b\\x.dax"), "C:\\a\\b\\");
    EXPECT_EQ(DirectoryPart("/srv/dax\\x.dax"), "/srv/dax\\");
    EXPECT_EQ(DirectoryPart("C:x.dax"), "C:");
    EXPECT_EQ(DirectoryPart("x.dax"), "");
}

TEST(LogFileName, MovedAsideNameCarriesTheLocalTimeBeforeTheExtension) {
    const std::tm local = CalendarTime(2024, 5, 17, 15, 45, 10);
    EXPECT_EQ(MovedAsideName("C:\\d\\DAX20240517_134509.dax", &local),
              "C:\\d\\DAX20240517_134509_240517154510.dax");
    EXPECT_EQ(MovedAsideName("C:\\d\\x.dax", nullptr), "C:\\d\\x0000000000.dax");
    EXPECT_EQ(NumberedName("C:\\d\\x_240517154510.dax", 2), "C:\\d\\x_240517154510_2.dax");
    // A ".dax" of the directory is not the file's: the file is moved aside in its directory.
    EXPECT_EQ(MovedAsideName("/srv/old.dax/rec\\x.dax", &local),
              "/srv/old.dax/rec\\x_240517154510.dax");
}

TEST(LogFileName, APatternThatClimbsAboveItsDirectoryLeavesIt) {
    struct {
        const char* pattern;
        bool leaves;
    } cases[] = {
        {"DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax", false},
        {"_TOKY_\\_TOKM_/DAX_TOKS_", false}, // subdirectories of its own
        {"sub\\..\\DAX.dax", false},        // down and back up: still inside
        {"./DAX.dax", false},
        {"/etc/DAX.dax", false}, // joined behind the directory: a subdirectory
        {"..", false},           // forced to the file "..dax" in the directory
        {"..\\DAX.dax", true},
        {"../../../ProgramData/Varnholt Maritime/vorm/X_TOKS_", true},
        {"sub/../../DAX.dax", true},
        {"a\\b/../../..\\c/DAX", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PatternLeavesDirectory(c.pattern), c.leaves) << c.pattern;
}

TEST(LogFileName, ReportedNameCollapsesRunsOfSeparators) {
    EXPECT_EQ(CollapseSeparatorRuns("C:\\\\a//b\\/c\\\\\\x.dax"), "C:\\a/b\\/c\\x.dax");
}

} // namespace
