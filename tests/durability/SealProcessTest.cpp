// The real logger after a kill and with checksum files that cannot be written at once: the cut
// recording is sealed at the next start and reported, a checksum file is written as soon as it
// can be, and a file moved away while open gets none under a name that is not its own.

#include "../support/FeedUntilWritten.h"
#include "../support/LoggerTest.h"
#include "../support/ShaCheck.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text as the journal gets it: every run of blanks and line ends one blank.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

class SealProcessTest : public LoggerTest {
  protected:
    void SetUp() override {
        LoggerTest::SetUp();
        suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1); // an input check every second
        fs::create_directories(logDir);
    }

    std::unique_ptr<LoggerProcess> Start() { return LoggerTest::Start({"-debug", "12"}); }

    // Sends count datagrams and waits until the file holds them.
    void Feed(const std::string& file, int count) {
        ASSERT_TRUE(FeedUntilWritten(dataPort, file, count, sequence, nullptr));
    }

    SRun Verify(const std::string& file) const {
        // With the suite's root: verify reads the loggers' notes in its scratch directory.
        return Shell("VORM_ROOT='" + suite.Root() + "' '" + std::string(DAX_BIN_DIR) +
                     "/daxctl' verify '" + file + "'");
    }

    uint32_t sequence = 0;
};

TEST_F(SealProcessTest, AKilledRecordingIsSealedAtTheNextStartItsTornEndKeptBeside) {
    const std::string file = logDir + "/killed.dax";
    auto p = Start();
    StartLogging(logDir, "killed.dax");
    Feed(file, 50);
    SRun run = Verify(file);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_TRUE(Has(run.text, file + ": no checksum file yet: the logger is writing this file now"))
        << run.text;
    // The note names the file and, once a sync has made them durable, its 50 datagrams.
    const std::string note = suite.Scratch() + "/DAXLOGGER.recording";
    const std::string durable =
        "durable " + std::to_string(fs::file_size(file)) + " 50\n";
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string text = ReadFile(note);
            return Has(text, "file " + file + "\n") && Has(text, "state open\n" + durable);
        },
        10s))
        << ReadFile(note);

    p->Signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(p->WaitExit(10s, &status));
    run = Verify(file);
    EXPECT_TRUE(Has(run.text, "the logger did not close this file (it was killed or crashed "
                              "while writing it); the note of logger DAXLOGGER names it: it is "
                              "sealed when that logger starts again"))
        << run.text;
    // What a power cut leaves on a real disk: part of the last datagram.
    const std::string whole = ReadFile(file);
    std::string torn;
    feed::MakeDatagram(sequence, 300, torn);
    torn.resize(120);
    { std::ofstream(file, std::ios::binary | std::ios::app) << torn; }

    p = Start();
    // Sealed off the job thread, the logger receiving meanwhile.
    ASSERT_TRUE(p->WaitForStderr("Interrupted DAX recording sealed", 10s)) << p->Stderr();
    const std::string err = OneLine(p->Stderr());
    EXPECT_TRUE(Has(err, "WARNING: Interrupted DAX recording sealed: " + file +
                             ": 50 whole datagrams (" + std::to_string(whole.size()) +
                             " bytes) kept, 120 bytes of a torn end cut off into " + file +
                             ".torn."))
        << err;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Has(suite.Query("SELECT mess FROM arrivedMessagesString"),
                       "Interrupted DAX log file " + file +
                           " sealed: 50 whole datagrams kept, 120 bytes cut off");
        },
        10s))
        << suite.Query("SELECT mess FROM arrivedMessagesString");
    EXPECT_EQ(Rows(1463), 1);
    EXPECT_TRUE(ReadFile(file) == whole) << "nothing the logger synced is cut";
    EXPECT_TRUE(ReadFile(file + ".torn") == torn) << "never discarded";
    // Sealed, the file leaves the note; the recording it belonged to is resumed and stays.
    EXPECT_TRUE(WaitUntil([&] { return !Has(ReadFile(note), "file " + file + "\n"); }, 10s))
        << ReadFile(note);
    run = Verify(file);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_TRUE(Has(run.text, file + ": checksum ok")) << run.text;
    Quit(*p);
    // Sealed once: the next start has nothing to say.
    p = Start();
    Quit(*p);
    EXPECT_FALSE(Has(p->Stderr(), "Interrupted")) << p->Stderr();
}

TEST_F(SealProcessTest, AChecksumFileIsWrittenOnceItCanBeAndAMovedFileGetsNoneUnderItsOldName) {
    const std::string blocked = logDir + "/blocked.dax", moved = logDir + "/moved.dax";
    // A directory where the checksum file should go: it cannot be written until it is removed.
    fs::create_directories(blocked + ".sha256");
    auto p = Start();
    StartLogging(logDir, "blocked.dax");
    Feed(blocked, 10);
    StartLogging(logDir, "moved.dax");
    Feed(moved, 10);
    ASSERT_TRUE(p->WaitForStderr("It is tried again at each input check", 10s)) << p->Stderr();
    fs::remove(blocked + ".sha256");
    // Written by the record's thread at its next try (each input check): a generous bound for
    // a loaded disk's syncs.
    ASSERT_TRUE(p->WaitForStderr("Checksum file written now for datagram log file", 30s))
        << p->Stderr();
    EXPECT_TRUE(fs::is_regular_file(blocked + ".sha256"));
    const SRun check = ShaCheckRun(logDir, "blocked.dax.sha256");
    EXPECT_EQ(check.status, 0) << check.text;

    // An archiving job takes the open file away.
    fs::create_directories(logDir + "/archive");
    const std::string archived = logDir + "/archive/moved.dax";
    fs::rename(moved, archived);
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(p->WaitForStderr("was moved away while open", 10s)) << p->Stderr();
    const std::string sha = Shell("sha256sum '" + archived + "'").text.substr(0, 64);
    EXPECT_TRUE(Has(p->Stderr(), "the file's SHA-256 is " + sha)) << p->Stderr();
    EXPECT_FALSE(fs::exists(moved + ".sha256"));
    EXPECT_FALSE(fs::exists(archived + ".sha256"));
    Quit(*p);
}

} // namespace
