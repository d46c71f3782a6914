// The recording's durable record under the real logger: a seal after a kill cuts only what the
// logger never synced, never a file that is not its own, never holds up a recording, and a file
// that is only owed its checksum file gets it without being called interrupted.

#include "../support/FeedUntilWritten.h"
#include "../support/LoggerTest.h"
#include "../support/ShaCheck.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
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

// The note's records of a file as the logger writes them, for a note planted by a test.
std::string Entry(const std::string& path, uint64_t durableBytes, uint64_t datagrams) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return "file " + path + "\ndevice " + std::to_string(st.st_dev) + "\ninode " +
           std::to_string(st.st_ino) + "\nstate open\ndurable " + std::to_string(durableBytes) +
           " " + std::to_string(datagrams) + "\n";
}

void Append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class RecordProcessTest : public LoggerTest {
  protected:
    void SetUp() override {
        LoggerTest::SetUp();
        suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1); // an input check every second
        fs::create_directories(logDir);
        note = suite.Scratch() + "/DAXLOGGER.recording";
    }

    std::unique_ptr<LoggerProcess> Start() { return LoggerTest::Start({"-debug", "12"}); }

    // Sends the datagrams and waits until the file holds them all.
    void Send(const std::string& file, const std::vector<std::string>& datagrams) {
        std::size_t bytes = 0;
        for (const std::string& d : datagrams) {
            ASSERT_TRUE(SendUdp(dataPort, d));
            bytes += d.size();
        }
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(file).size() >= bytes; }, 10s))
            << file << " holds " << ReadFile(file).size() << " of " << bytes;
    }

    // Waits until the note holds the file's entry with this much of it known durable: a sync
    // made it durable and the note that says so reached the disk.
    ::testing::AssertionResult Durable(const std::string& file, uint64_t bytes,
                                       uint64_t datagrams) const {
        const std::string wanted = "state open\ndurable " + std::to_string(bytes) + " " +
                                   std::to_string(datagrams) + "\n";
        if (WaitUntil(
                [&] {
                    const std::string text = ReadFile(note);
                    return Has(text, "file " + file + "\n") && Has(text, wanted);
                },
                10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "note:\n" << ReadFile(note);
    }

    static void Kill(LoggerProcess& p) {
        p.Signal(SIGKILL);
        int status = 0;
        ASSERT_TRUE(p.WaitExit(10s, &status));
    }

    // The seal is done when the note names no file any more (it may still keep the recording,
    // which the start resumed).
    ::testing::AssertionResult SealDone() const {
        if (WaitUntil([&] { return !Has(ReadFile(note), "\nfile "); }, 30s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "note still there:\n" << ReadFile(note);
    }

    std::string note; // the logger's note
    uint32_t sequence = 0;
};

std::string FeedDatagram(uint32_t n, std::size_t size) {
    std::string d;
    feed::MakeDatagram(n, size, d);
    return d;
}

// Datagrams whose length fields lie (big-endian, the payload only, zero) are recorded as
// received; the seal after a kill keeps every one of them, and the first datagram of the file
// is made durable within the period although silence follows it.
TEST_F(RecordProcessTest, LengthFieldsThatLieCutNothingTheLoggerSynced) {
    const std::string file = logDir + "/lies.dax";
    auto p = Start();
    StartLogging(logDir, "lies.dax");
    std::vector<std::string> sent = {FeedDatagram(0, 512)};
    Send(file, sent);
    ASSERT_TRUE(Durable(file, 512, 1)) << "the first datagram, then silence";
    for (uint32_t i = 1; i < 110; ++i) {
        std::string d = FeedDatagram(i, 512);
        const uint32_t bigEndian = 512u << 24, payload = 504, zero = 0;
        if (i == 10)
            std::memcpy(&d[0], &bigEndian, 4);
        else if (i == 20)
            std::memcpy(&d[0], &payload, 4);
        else if (i == 30)
            std::memcpy(&d[0], &zero, 4);
        sent.push_back(d);
    }
    Send(file, std::vector<std::string>(sent.begin() + 1, sent.end()));
    ASSERT_TRUE(Durable(file, 110 * 512, 110));
    Kill(*p);
    const std::string recorded = ReadFile(file);
    std::string all;
    for (const auto& d : sent)
        all += d;
    ASSERT_TRUE(recorded == all);
    // A cut leaves part of a datagram that never reached the disk whole.
    const std::string torn = FeedDatagram(110, 512).substr(0, 200);
    Append(file, torn);

    p = Start();
    ASSERT_TRUE(SealDone());
    EXPECT_TRUE(ReadFile(file) == all) << "no datagram the logger wrote is cut";
    EXPECT_TRUE(ReadFile(file + ".torn") == torn);
    EXPECT_EQ(ShaCheck(logDir, "lies.dax.sha256"), 0);
    EXPECT_TRUE(WaitUntil([&] { return Rows(1463) == 1; }, 10s));
    Quit(*p);
    // Read after the end, which writes out what the trace queued before the seal left the note.
    const std::string err = OneLine(p->Stderr());
    EXPECT_TRUE(Has(err, "WARNING: Interrupted DAX recording sealed: " + file +
                             ": 110 whole datagrams (56320 bytes) kept, 200 bytes of a torn end "
                             "cut off into " + file + ".torn."))
        << err;
}

// A file closed whole with its checksum file, named again by a note whose removal a cut undid
// (planted here with an old boundary): its checksum file settles it, nothing is cut.
TEST_F(RecordProcessTest, AClosedFileNamedAgainByTheNoteIsLeftWhole) {
    const std::string file = logDir + "/closed.dax";
    auto p = Start();
    StartLogging(logDir, "closed.dax");
    std::vector<std::string> sent;
    for (uint32_t i = 0; i < 110; ++i) {
        std::string d = FeedDatagram(i, 512);
        if (i == 10)
            std::memset(&d[0], 0, 4);
        sent.push_back(d);
    }
    Send(file, sent);
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(file + ".sha256") && !fs::exists(note); }, 10s));
    Quit(*p);
    const std::string closed = ReadFile(file);
    { std::ofstream(note) << "DAXLogger recording note 2\n" << Entry(file, 5120, 10) << "end\n"; }

    p = Start();
    ASSERT_TRUE(SealDone());
    Quit(*p);
    EXPECT_TRUE(ReadFile(file) == closed);
    EXPECT_FALSE(fs::exists(file + ".torn"));
    EXPECT_EQ(ShaCheck(logDir, "closed.dax.sha256"), 0);
    EXPECT_FALSE(Has(p->Stderr(), "Interrupted")) << p->Stderr();
    EXPECT_EQ(Rows(1463), 0);
}

// A planted note naming the suite's files, with their true identities, in the note's own
// format: the seal touches none of them.
TEST_F(RecordProcessTest, APlantedNoteNamingForeignFilesTouchesNone) {
    const std::string text = suite.Root() + "/station-notes.txt";
    { std::ofstream(text) << std::string(3200, 'n'); }
    const std::vector<std::string> foreign = {
        text, suite.Database(), suite.SuiteData() + "/log4cplus_configureGeneric.ini"};
    std::vector<std::string> before;
    std::string planted = "DAXLogger recording note 2\n";
    for (const std::string& f : foreign) {
        before.push_back(ReadFile(f));
        planted += Entry(f, 0, 0);
    }
    { std::ofstream(note) << planted << "end\n"; }

    auto p = Start();
    ASSERT_TRUE(SealDone());
    Quit(*p);
    for (std::size_t i = 0; i < foreign.size(); ++i) {
        SCOPED_TRACE(foreign[i]);
        EXPECT_FALSE(fs::exists(foreign[i] + ".torn"));
        EXPECT_FALSE(fs::exists(foreign[i] + ".sha256"));
        if (foreign[i] != suite.Database()) { // which the logger itself writes to
            EXPECT_TRUE(ReadFile(foreign[i]) == before[i]);
        } else {
            EXPECT_GE(ReadFile(foreign[i]).size(), before[i].size());
        }
    }
    const std::string err = OneLine(p->Stderr());
    EXPECT_EQ(Count(err, "Interrupted DAX recording is left as it is, not sealed"), 3) << err;
    EXPECT_EQ(Count(err, "it is not a .dax file"), 3) << err;
    EXPECT_EQ(Rows(1463), 0);
}

// Logger A is killed while recording survey.dax; logger B, another process name, records into
// the same directory with the same name and moves A's file aside. A's next start seals its own
// file where it is now and leaves B's open file alone.
TEST_F(RecordProcessTest, TwoProcessNamesInOneDirectorySealOnlyTheirOwnFiles) {
    const std::string survey = logDir + "/survey.dax";
    auto a = Start();
    StartLogging(logDir, "survey.dax");
    ASSERT_TRUE(FeedUntilWritten(dataPort, survey, 50, sequence, a.get()));
    const std::string whole = ReadFile(survey);
    ASSERT_TRUE(Durable(survey, whole.size(), 50));
    Kill(*a);
    const std::string torn = FeedDatagram(sequence, 300).substr(0, 200);
    Append(survey, torn);

    constexpr uint16_t kSvpCommandPort = 5092; // SVPLOGGER_CMD
    LoggerProcess b(suite.Root(), {"-name", "SVPLOGGER", "-debug", "12"});
    ASSERT_TRUE(b.WaitForStderr("Job: JobWaitLogging", 20s)) << b.Stderr();
    ASSERT_TRUE(WaitUntil([] { return UdpPortBound(kSvpCommandPort); }, 20s));
    ASSERT_TRUE(SendUdp(kSvpCommandPort, "$VTORM,180," + logDir + ",survey.dax,30\n\r"));
    // B opens its file at its first datagram (A is not running: B alone hears the port).
    ASSERT_TRUE(WaitUntil(
        [&] {
            SendUdp(dataPort, FeedDatagram(sequence++, 100));
            return ListFiles(logDir).size() == 2 && fs::file_size(survey) > 0;
        },
        10s))
        << b.Stderr();
    std::string aside;
    for (const std::string& f : ListFiles(logDir))
        if (f != "survey.dax")
            aside = logDir + "/" + f;
    ASSERT_TRUE(ReadFile(aside) == whole + torn) << "A's file, moved aside by B";

    suite.SetIntToken("DAX_DATAPORT", FreeUdpPort()); // B keeps the one it has
    a = Start();
    ASSERT_TRUE(SealDone());
    // The trace line said before the seal left the note may still be on its way out.
    EXPECT_TRUE(a->WaitForStderr("Interrupted DAX recording sealed", 10s)) << a->Stderr();
    const std::string err = OneLine(a->Stderr());
    EXPECT_TRUE(Has(err, "WARNING: Interrupted DAX recording sealed: " + aside + ": 50 whole "
                         "datagrams (" + std::to_string(whole.size()) + " bytes) kept, 200 bytes"))
        << err;
    EXPECT_TRUE(ReadFile(aside) == whole);
    EXPECT_TRUE(ReadFile(aside + ".torn") == torn);
    EXPECT_EQ(ShaCheck(logDir, "'" + fs::path(aside).filename().string() + ".sha256'"), 0);
    EXPECT_FALSE(fs::exists(survey + ".sha256")) << "B's open file is B's";
    EXPECT_FALSE(fs::exists(survey + ".torn"));
    Quit(*a);
    ASSERT_TRUE(SendUdp(kSvpCommandPort, "$VTORM,24,\n\r"));
    int status = -1;
    ASSERT_TRUE(b.WaitExit(30s, &status));
    EXPECT_EQ(ShaCheck(logDir, "survey.dax.sha256"), 0) << "closed by B";
}

// The note's scratch directory cannot take it for a while: told once, tried again, told when it
// is written; the recording cut afterwards is sealed as any other.
TEST_F(RecordProcessTest, ANoteThatCannotBeWrittenIsTriedUntilItIs) {
    const std::string file = logDir + "/retry.dax";
    fs::create_directories(note); // a directory where the note goes
    auto p = Start();
    StartLogging(logDir, "retry.dax");
    ASSERT_TRUE(FeedUntilWritten(dataPort, file, 20, sequence, p.get()));
    ASSERT_TRUE(p->WaitForStderr("WARNING: Not able to write the note of the recording", 10s))
        << p->Stderr();
    fs::remove(note);
    ASSERT_TRUE(p->WaitForStderr("The note of the recording is written again", 30s))
        << p->Stderr();
    const std::string whole = ReadFile(file);
    ASSERT_TRUE(Durable(file, whole.size(), 20));
    EXPECT_EQ(Count(p->Stderr(), "Not able to write the note of the recording"), 1)
        << p->Stderr();
    Kill(*p);
    Append(file, FeedDatagram(sequence, 300).substr(0, 100));
    p = Start();
    ASSERT_TRUE(SealDone());
    EXPECT_TRUE(ReadFile(file) == whole);
    Quit(*p); // writes out what the trace queued before the seal left the note
    EXPECT_TRUE(Has(OneLine(p->Stderr()), "100 bytes of a torn end cut off")) << p->Stderr();
}

// A seal whose torn end does not fit beside the room kept for the recording (the free-space
// floor) leaves the file whole, takes nothing of the disk and is told once; once there is room
// it finishes, keeping the torn end once.
TEST_F(RecordProcessTest, ASealThatFailsOnAFullDiskIsTriedAgainAndDoneOnce) {
    const std::string small = logDir + "/small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{small};
    suite.SetIntToken("RUNT_PARAM_DAX_MIN_FREE_MB", 1);
    const std::string file = small + "/full.dax";
    auto p = Start();
    StartLogging(small, "full.dax");
    ASSERT_TRUE(FeedUntilWritten(dataPort, file, 100, sequence, p.get()));
    const std::string whole = ReadFile(file);
    ASSERT_TRUE(Durable(file, whole.size(), 100));
    Kill(*p);
    const std::string torn = std::string(FeedDatagram(sequence, 3000)).substr(0, 2500);
    Append(file, torn);
    {
        std::ofstream fill(small + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()))
            ;
    }
    struct statvfs full {};
    ASSERT_EQ(::statvfs(small.c_str(), &full), 0);
    p = Start();
    ASSERT_TRUE(p->WaitForStderr("It is sealed once there is room", 10s)) << p->Stderr();
    EXPECT_TRUE(fs::exists(note)) << "still owed";
    struct statvfs after {};
    ASSERT_EQ(::statvfs(small.c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, full.f_bfree) << "the seal took nothing of the disk";
    EXPECT_TRUE(ReadFile(file) == whole + torn) << "left whole";
    fs::remove(small + "/fill");
    ASSERT_TRUE(SealDone());
    EXPECT_TRUE(ReadFile(file) == whole);
    EXPECT_TRUE(ReadFile(file + ".torn") == torn);
    EXPECT_FALSE(fs::exists(file + ".torn.1")) << "kept once";
    EXPECT_EQ(ShaCheck(small, "full.dax.sha256"), 0);
    Quit(*p); // writes out what the trace queued before the seal left the note
    const std::string err = OneLine(p->Stderr());
    EXPECT_EQ(Count(err, "Interrupted DAX recording is left whole for now"), 1) << err;
    EXPECT_FALSE(Has(err, "Not able to seal")) << err;
    EXPECT_TRUE(Has(err, "2500 bytes of a torn end cut off into " + file + ".torn.")) << err;
}

// A large interrupted file is sealed while a new recording under the same name moves it aside
// and records: every datagram sent reaches the new file, and the sealed file's checksum file
// follows it to its new name.
TEST_F(RecordProcessTest, ALargeFileIsSealedWhileARecordingUnderItsNameLosesNothing) {
    const std::string big = logDir + "/big.dax";
    uint64_t datagrams = 0, bytes = 0;
    {
        std::ofstream out(big, std::ios::binary);
        std::string chunk;
        for (uint32_t i = 0; i < 1000; ++i)
            chunk += FeedDatagram(1000000 + i, 1400);
        for (int n = 0; n < 100; ++n) { // 140 MB
            out << chunk;
            datagrams += 1000;
            bytes += chunk.size();
        }
    }
    { std::ofstream(note) << "DAXLogger recording note 2\n" << Entry(big, bytes, datagrams) << "end\n"; }

    auto p = Start();
    StartLogging(logDir, "big.dax");
    std::size_t sent = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string d = FeedDatagram(sequence++, 40 + i % 300);
        ASSERT_TRUE(SendUdp(dataPort, d));
        sent += d.size();
    }
    // The new file under the name holds every datagram sent.
    ASSERT_TRUE(WaitUntil([&] { return ListFiles(logDir).size() >= 2 && fs::file_size(big) == sent; },
                          20s))
        << fs::file_size(big) << " of " << sent << "\n" << p->Stderr();
    // The note names the new file now: the seal is done when it says so.
    ASSERT_TRUE(p->WaitForStderr("Interrupted DAX recording sealed", 60s)) << p->Stderr();
    std::string aside;
    for (const std::string& f : ListFiles(logDir))
        if (f != "big.dax")
            aside = f;
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(fs::file_size(logDir + "/" + aside), bytes);
    EXPECT_TRUE(Has(OneLine(p->Stderr()), "Interrupted DAX recording sealed: ")) << p->Stderr();
    EXPECT_EQ(ShaCheck(logDir, "'" + aside + ".sha256'"), 0);
    EXPECT_FALSE(fs::exists(big + ".sha256")) << "the new file's comes when it is closed";
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(big + ".sha256"); }, 10s));
    EXPECT_EQ(ShaCheck(logDir, "big.dax.sha256"), 0);
    Quit(*p);
    EXPECT_TRUE(Has(p->Stderr(), "DAX datagrams lost in this run: kernel 0, queue 0, write 0."))
        << p->Stderr();
}

// Stopped on a full disk: the closed file is owed its checksum file, noted as closed, and gets
// it at a later start, also when its disk is not there at first; it is never called interrupted.
TEST_F(RecordProcessTest, AStoppedFileOwedItsChecksumGetsItAndIsNeverCalledInterrupted) {
    const std::string disk = suite.Root() + "/disk";
    const std::string dir = disk + "/dax";
    fs::create_directories(dir);
    const std::string file = dir + "/owed.dax";
    fs::create_directories(file + ".sha256"); // the checksum file cannot be written
    auto p = Start();
    StartLogging(dir, "owed.dax");
    ASSERT_TRUE(FeedUntilWritten(dataPort, file, 30, sequence, p.get()));
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(p->WaitForStderr("Not able to write the checksum file", 10s)) << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(note), "state closed\n"); }, 10s))
        << ReadFile(note) << p->Stderr();
    Kill(*p);
    fs::remove(file + ".sha256");
    fs::rename(disk, disk + ".away"); // the disk is not there at the next start

    p = Start();
    ASSERT_TRUE(p->WaitForStderr("cannot be reached", 10s)) << p->Stderr();
    EXPECT_TRUE(fs::exists(note)) << "not forgotten";
    fs::rename(disk + ".away", disk);
    ASSERT_TRUE(SealDone());
    EXPECT_EQ(ShaCheck(dir, "owed.dax.sha256"), 0);
    Quit(*p); // writes out what the trace queued before the seal left the note
    const std::string err = OneLine(p->Stderr());
    EXPECT_TRUE(Has(err, "Checksum file written now for datagram log file: " + file)) << err;
    EXPECT_FALSE(Has(err, "Interrupted")) << err;
    EXPECT_EQ(Rows(1463), 0);
}

} // namespace
