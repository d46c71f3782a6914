// The verdicts of daxctl verify's checksum check, one file after another.
#include "tools/Checksum.h"

#include "platform/ChecksumSidecar.h"
#include "platform/FileIdentity.h"
#include "platform/RecordFile.h"
#include "platform/RecordingNote.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(FileSums, EachFileGetsItsVerdictAndAnyFailureIsKept) {
    char pattern[] = "/tmp/dax-sums.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    auto write = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    };
    // SHA-256 of "abc".
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    write("ok.dax", "abc");
    write("ok.dax.sha256", abc + "  ok.dax\n");
    write("changed.dax", "abd");
    write("changed.dax.sha256", abc + "  changed.dax\n");
    write("renamed.dax", "abc");
    write("renamed.dax.sha256", abc + "  other.dax\n");
    write("open.dax", "abc");
    write("garbled.dax", "abc");
    write("garbled.dax.sha256", "not a checksum\n");
    // Checksum files that are no files: read without waiting and without end they would hang.
    write("fifo.dax", "abc");
    ASSERT_EQ(::mkfifo((dir + "/fifo.dax.sha256").c_str(), 0600), 0);
    write("zeros.dax", "abc");
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/zeros.dax.sha256").c_str()), 0);
    // Copied through Windows: sha256sum -c takes it, and so must verify.
    write("crlf.dax", "abc");
    write("crlf.dax.sha256", abc + "  crlf.dax\r\n");
    // The logger's writing stream, as it holds a file it has open.
    platform::RecordFile writing;
    ASSERT_EQ(writing.CreateExclusive(dir + "/writing.dax"), 0);
    ASSERT_EQ(writing.Append("abc", 3), 0);
    const struct {
        std::string name;
        checksum::EFileSum verdict;
        std::string line;
        bool failedAfter;
    } cases[] = {
        {"ok.dax", checksum::EFileSum::Ok, "ok.dax: checksum ok", false},
        {"crlf.dax", checksum::EFileSum::Ok, "crlf.dax: checksum ok", false},
        {"writing.dax", checksum::EFileSum::Open,
         "writing.dax: no checksum file yet: the logger is writing this file now", false},
        {"open.dax", checksum::EFileSum::NotClosed,
         "open.dax: no checksum file open.dax.sha256: the logger did not close this file", false},
        {"changed.dax", checksum::EFileSum::Mismatch, "changed.dax: checksum MISMATCH", true},
        {"renamed.dax", checksum::EFileSum::Mismatch,
         "renamed.dax: checksum MISMATCH (its checksum file names other.dax)", true},
        {"garbled.dax", checksum::EFileSum::Unreadable,
         "garbled.dax: checksum file garbled.dax.sha256 cannot be read: it holds no checksum line",
         true},
        {"fifo.dax", checksum::EFileSum::Unreadable,
         "fifo.dax: checksum file fifo.dax.sha256 cannot be read: it is not a regular file", true},
        {"zeros.dax", checksum::EFileSum::Unreadable,
         "zeros.dax: checksum file zeros.dax.sha256 cannot be read: it is not a regular file",
         true},
        {"ok.dax", checksum::EFileSum::Ok, "ok.dax: checksum ok", true},
    };
    checksum::CFileSums sums;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        sums.Begin(path);
        // In pieces, as verify reads.
        const std::string content = c.name == "changed.dax" ? "abd" : "abc";
        sums.Add(content.data(), 1);
        sums.Add(content.data() + 1, 2);
        EXPECT_EQ(sums.End(), c.verdict);
        EXPECT_EQ(sums.Lines().back().rfind(dir + "/" + c.line, 0), 0u) << sums.Lines().back();
        EXPECT_EQ(sums.Failed(), c.failedAfter);
    }
    EXPECT_EQ(sums.Lines().size(), std::size(cases));
    std::filesystem::remove_all(dir);
}

// A file the logger did not close is sealed at its next start only when its note names it:
// verify says which, and never promises a seal that will not come.
TEST(FileSums, AFileNotClosedIsSaidToBeSealedOnlyWhenALoggersNoteNamesIt) {
    char pattern[] = "/tmp/dax-sums.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ::setenv("VORM_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/c/temp");
    std::ofstream(dir + "/noted.dax", std::ios::binary) << "abc";
    std::ofstream(dir + "/stray.dax", std::ios::binary) << "abc";
    platform::SRecordingNote note;
    platform::SNoteEntry entry;
    entry.path = dir + "/noted.dax";
    const int fd = ::open(entry.path.c_str(), O_RDONLY);
    ASSERT_EQ(platform::IdentityOf(fd, entry.identity), 0);
    ::close(fd);
    entry.durableKnown = true; // a file cut before its first sync: nothing durable yet
    // Noted, but refused by the seal (cut below the length the note knows durable): verify says
    // so with the seal's own reason instead of promising a seal.
    std::ofstream(dir + "/refused.dax", std::ios::binary) << "abc";
    platform::SNoteEntry refused;
    refused.path = dir + "/refused.dax";
    const int rf = ::open(refused.path.c_str(), O_RDONLY);
    ASSERT_EQ(platform::IdentityOf(rf, refused.identity), 0);
    ::close(rf);
    refused.durableKnown = true;
    refused.durableBytes = 100;
    // A file that took the inode of a noted file removed since, on a file system without birth
    // times: the first bytes noted are not its own, so the seal leaves it alone.
    std::ofstream(dir + "/took.dax", std::ios::binary) << "abc";
    platform::SNoteEntry removed;
    removed.path = dir + "/removed.dax";
    const int took = ::open((dir + "/took.dax").c_str(), O_RDONLY);
    ASSERT_EQ(platform::IdentityOf(took, removed.identity), 0);
    ::close(took);
    removed.identity.bornNs = 0;
    removed.identity.headBytes = 3;
    removed.identity.headHash = std::string(64, '0');
    note.files = {entry, removed, refused};
    ASSERT_EQ(platform::WriteRecordingNote(dir + "/c/temp/SVPLOGGER.recording", note), 0);
    checksum::CFileSums sums;
    for (const std::string name : {"noted.dax", "stray.dax", "took.dax", "refused.dax"}) {
        sums.Begin(dir + "/" + name);
        sums.Add("abc", 3);
        EXPECT_EQ(sums.End(), checksum::EFileSum::NotClosed);
    }
    EXPECT_NE(sums.Lines()[0].find("the note of logger SVPLOGGER names it: it is sealed when "
                                   "that logger starts again"),
              std::string::npos)
        << sums.Lines()[0];
    for (const std::size_t i : {1, 2})
        EXPECT_NE(sums.Lines()[i].find("no logger's note names it: no seal will cut or mend it"),
                  std::string::npos)
            << sums.Lines()[i];
    EXPECT_NE(sums.Lines()[3].find("the note of logger SVPLOGGER names it, but no seal will cut "
                                   "or mend it: it holds 3 bytes, fewer than the 100 known "
                                   "durable"),
              std::string::npos)
        << sums.Lines()[3];
    EXPECT_FALSE(sums.Failed());
    ::unsetenv("VORM_ROOT");
    std::filesystem::remove_all(dir);
}

} // namespace
