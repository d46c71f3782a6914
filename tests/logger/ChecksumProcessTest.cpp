// The checksum file the real logger leaves beside every file it closes, checked with sha256sum
// and daxctl verify as the office receiving a copy checks it.

#include "../support/FeedUntilWritten.h"
#include "../support/LoggerTest.h"
#include "../support/ShaCheck.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// sha256sum -c over every checksum file of the directory, run in it as a user would.
SRun Sha256sumCheck(const std::string& dir) {
    std::string files;
    for (const std::string& f : ListChecksumFiles(dir))
        files += " '" + f + "'";
    return ShaCheckRun(dir, files);
}

SRun Verify(const std::string& file) {
    return Shell("'" + std::string(DAX_BIN_DIR) + "/daxctl' verify '" + file + "'");
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ChecksumProcessTest : public LoggerTest {
  protected:
    // Sends datagrams until the file holds them all.
    void Feed(const std::string& file, int count) {
        ASSERT_TRUE(FeedUntilWritten(dataPort, file, count, sequence, logger));
    }

    // Every log file has its checksum file, and sha256sum accepts them all.
    void ExpectEveryFileChecked(const std::string& dir, std::size_t files) {
        const std::vector<std::string> logs = ListFiles(dir);
        std::vector<std::string> expected;
        for (const std::string& f : logs)
            expected.push_back(f + ".sha256");
        EXPECT_EQ(logs.size(), files);
        EXPECT_EQ(ListChecksumFiles(dir), expected);
        const SRun check = Sha256sumCheck(dir);
        EXPECT_EQ(check.status, 0) << check.text;
    }

    uint32_t sequence = 0;           // next datagram's number
    LoggerProcess* logger = nullptr; // its trace goes with a failure
};

// Each way a file is closed leaves a checksum: rotation, a new start, reset, stop, shutdown; a
// file moved aside because its name was taken keeps a checksum that names it.
TEST_F(ChecksumProcessTest, EveryKindOfCloseLeavesAChecksumThatSha256sumAccepts) {
    // Files change on the minute: the rotation comes within a minute.
    suite.SetIntToken("RUNT_PARAM_DAX_ALIGN_TO_CLOCK", 1);
    auto p = Start();
    logger = p.get();
    StartLogging(logDir, "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax", 1);
    ASSERT_TRUE(p->WaitForStderr("Job: JobPrepLogging", 10s));
    ASSERT_TRUE(WaitUntil(
        [&] {
            SendUdp(dataPort, DaxDatagram(sequence++, 100));
            return ListFiles(logDir).size() == 2;
        },
        80s))
        << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return ListChecksumFiles(logDir).size() == 1; }, 10s));

    StartLogging(logDir, "fixed.dax"); // a new start closes the rotated file
    Feed(logDir + "/fixed.dax", 20);
    Command("$VTORM,181,\n\r"); // stop
    ASSERT_TRUE(WaitUntil([&] { return ListChecksumFiles(logDir).size() == 3; }, 10s));
    const std::string first = ReadFile(logDir + "/fixed.dax");
    StartLogging(logDir, "fixed.dax"); // the name is taken: the first fixed.dax is moved aside
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(sequence++, 64)));
    ASSERT_TRUE(p->WaitForStderr("Renamed existing datagram log file", 10s)) << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/fixed.dax").size() == 64; }, 10s));
    Feed(logDir + "/fixed.dax", 10);
    Command("$VTORM,6,\n\r"); // reset
    ASSERT_TRUE(p->WaitForStderr("Job: JobRestartLog", 10s));
    ASSERT_TRUE(WaitUntil([&] { return ListChecksumFiles(logDir).size() == 4; }, 10s));
    StartLogging(logDir, "last.dax");
    Feed(logDir + "/last.dax", 10);
    Quit(*p); // shutdown

    ExpectEveryFileChecked(logDir, 5);
    // The moved file has its first content and a checksum under its new name only.
    std::string aside;
    for (const std::string& f : ListFiles(logDir))
        if (f.rfind("fixed_", 0) == 0)
            aside = f;
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ReadFile(logDir + "/" + aside), first);
    EXPECT_NE(ReadFile(logDir + "/" + aside + ".sha256").find("  " + aside + "\n"),
              std::string::npos);
    EXPECT_EQ(p->Stderr().find("ERROR"), std::string::npos) << p->Stderr();
}

TEST_F(ChecksumProcessTest, TokenAtZeroWritesNone) {
    suite.SetIntToken("RUNT_PARAM_DAX_CHECKSUM", 0);
    auto p = Start();
    StartLogging(logDir, "off.dax");
    Feed(logDir + "/off.dax", 10);
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(p->WaitForStderr("Closed datagram log file", 10s));
    Quit(*p);
    EXPECT_EQ(ListFiles(logDir), std::vector<std::string>{"off.dax"});
    EXPECT_TRUE(ListChecksumFiles(logDir).empty());
}

// A directory under the checksum file's name: one error line with the reason, and logging goes
// on into the next file, which gets its checksum.
TEST_F(ChecksumProcessTest, AChecksumThatCannotBeWrittenIsAnErrorLineAndLoggingGoesOn) {
    ASSERT_EQ(std::filesystem::create_directories(logDir + "/blocked.dax.sha256"), true);
    auto p = Start();
    StartLogging(logDir, "blocked.dax");
    Feed(logDir + "/blocked.dax", 10);
    StartLogging(logDir, "next.dax");
    Feed(logDir + "/next.dax", 10);
    Quit(*p);
    const std::string err = p->Stderr();
    const std::string line = "ERROR: Not able to write the checksum file of datagram log file:";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "one line";
    EXPECT_NE(err.find("blocked.dax: Is a directory."), std::string::npos) << err;
    EXPECT_EQ(ListFiles(logDir), (std::vector<std::string>{"blocked.dax", "next.dax"}));
    EXPECT_EQ(ListChecksumFiles(logDir), std::vector<std::string>{"next.dax.sha256"});
    EXPECT_EQ(Sha256sumCheck(logDir).status, 0);
}

// daxctl verify as the receiving office uses it: a closed file and its copy pass, a changed copy
// fails on the checksum alone, and a file the logger never closed is named as such.
TEST_F(ChecksumProcessTest, VerifyFindsAChangedCopyAndNamesAFileThatWasNotClosed) {
    const std::string closed = logDir + "/closed.dax", killed = logDir + "/killed.dax";
    {
        auto p = Start();
        StartLogging(logDir, "closed.dax");
        Feed(closed, 50);
        StartLogging(logDir, "killed.dax");
        Feed(killed, 50);
        p->Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(p->WaitExit(10s, &status));
    }
    EXPECT_EQ(ListChecksumFiles(logDir), std::vector<std::string>{"closed.dax.sha256"});
    SRun run = Verify(closed);
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_TRUE(Has(run.text, closed + ": checksum ok")) << run.text;
    run = Verify(killed);
    EXPECT_EQ(run.status, 0) << "its datagrams are whole: " << run.text;
    EXPECT_TRUE(Has(run.text, killed + ": no checksum file killed.dax.sha256: the logger did not "
                                       "close this file"))
        << run.text;

    const std::string copies = logDir + "/copy";
    std::filesystem::create_directories(copies);
    const std::string original = ReadFile(closed);
    const std::string lastCut = original.substr(0, original.size() - (40 + 49 % 300));
    std::string changed = original;
    changed[changed.size() / 2] ^= 0x01;
    for (const std::string& content : {original, changed, lastCut}) {
        SCOPED_TRACE(content.size() == original.size() && content != original ? "byte changed"
                     : content == original                                    ? "copy"
                                                                              : "last cut off");
        { std::ofstream(copies + "/closed.dax", std::ios::binary | std::ios::trunc) << content; }
        std::filesystem::copy_file(closed + ".sha256", copies + "/closed.dax.sha256",
                                   std::filesystem::copy_options::overwrite_existing);
        run = Verify(copies + "/closed.dax");
        const bool same = content == original;
        // The cut copy holds whole datagrams: only its checksum tells.
        EXPECT_EQ(run.status, same ? 0 : 1) << run.text;
        EXPECT_TRUE(
            Has(run.text, same ? "closed.dax: checksum ok" : "closed.dax: checksum MISMATCH"))
            << run.text;
        EXPECT_EQ(Sha256sumCheck(copies).status, same ? 0 : 1);
    }
}

} // namespace
