// A hand-edited note left by a run that did not end: the next start resumes only what a start
// sentence could have set, and never writes outside the recording's directory.

#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class HostileNoteProcessTest : public LoggerTest {
  protected:
    std::string Note() const { return suite.Scratch() + "/DAXLOGGER.recording"; }

    // The note a run leaves while it records, with the values given.
    void WriteNote(const std::string& dir, const std::string& pattern,
                   const std::string& interval) const {
        std::ofstream(Note()) << "DAXLogger recording note 2\ndirectory " << dir << "\npattern "
                              << pattern << "\ninterval " << interval << "\nport " << dataPort
                              << "\nsince 1797220000\nsocket-drops 0 0\nend\n";
    }

    // Every regular file under the suite's root that is no part of the suite itself.
    std::vector<std::string> FilesOutside(const std::string& dir) const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(suite.Root()))
            if (e.is_regular_file() && Has(e.path().filename().string(), ".dax") &&
                e.path().string().rfind(dir + "/", 0) != 0)
                found.push_back(e.path().string());
        return found;
    }
};

// An interval that overflows is read as a start sentence reads it: held at the range's end,
// never wrapped round into a negative that the resumed recording keeps.
TEST_F(HostileNoteProcessTest, AnOverflowingIntervalResumesHeldAtItsRangesEnd) {
    const std::string dir = logDir + "/big";
    fs::create_directories(dir);
    WriteNote(dir, "B_TOKH__TOKN__TOKS_.dax", "999999999999");
    auto p = Start({"-debug", "12"});
    ASSERT_TRUE(p->WaitForStderr("resumed into " + dir, 20s)) << p->Stderr();
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(1, 200)));
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), "\nfile " + dir + "/"); }, 10s))
        << ReadFile(Note()) << p->Stderr();
    EXPECT_TRUE(Has(ReadFile(Note()), "\ninterval 2147483647\n")) << ReadFile(Note());
    Quit(*p);
    EXPECT_TRUE(FilesOutside(dir).empty());
}

// A pattern that climbs out of the directory fails the resumed start's open as a bad directory
// does: told, the recording ended, nothing written outside.
TEST_F(HostileNoteProcessTest, APatternLeavingTheDirectoryWritesNothingOutside) {
    const std::string dir = logDir + "/h6";
    fs::create_directories(dir);
    WriteNote(dir, "../../../ProgramData/Varnholt Maritime/vorm/X_TOKS_", "30");
    auto p = Start({"-debug", "12"});
    ASSERT_TRUE(p->WaitForStderr("resumed into " + dir, 20s)) << p->Stderr();
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(1, 200)));
    ASSERT_TRUE(p->WaitForStderr("ERROR: Not able to open .dax log file: " + dir, 20s))
        << p->Stderr();
    ASSERT_TRUE(p->WaitForStderr("leads out of the directory", 20s)) << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return !Has(ReadFile(Note()), "\ndirectory "); }, 10s))
        << ReadFile(Note());
    Quit(*p);
    EXPECT_TRUE(FilesOutside(dir).empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
