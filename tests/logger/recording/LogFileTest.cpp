// One log file on a temporary directory, without the state machine or sockets: what it writes,
// what it moves aside, how it replaces a removed file, its checksum file, and what it tells the
// durable record and its caller.

#include "logger/recording/LogFile.h"
#include "logger/RecordingRecord.h"
#include "platform/RecordingNote.h"
#include "platform/ChecksumSidecar.h"
#include "platform/Sha256.h"
#include "../../platform/TempRoot.h"
#include "tests/support/LoggerProcess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the durable record would have heard, one line per event.
class CToldEvents : public IFileEvents {
  public:
    void Opened(const std::string& nativePath, int) override { Add("opened " + nativePath); }
    void Durable(int, uint64_t bytes, uint64_t records) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_durable = {bytes, records};
    }
    void AwaitNoted(Clock::duration) override {}
    void Closed(const std::string&, uint64_t bytes, uint64_t records, bool whole,
                const std::string& digest, bool owed) override {
        Add("closed " + std::to_string(bytes) + " " + std::to_string(records) +
            (whole ? " whole " : " torn ") + (digest.empty() ? "-" : digest) +
            (owed ? " owed" : ""));
    }
    void MovingAside(const std::string& from, const std::string& to, const std::string&,
                     Clock::duration) override {
        Add("moving " + from + " " + to);
    }
    void MovedAside(const std::string& from, const std::string& to, bool moved) override {
        Add("moved-aside " + from + " " + to + (moved ? " with-checksum" : " owed"));
    }
    void Moved(const std::string& from, const std::string& to) override {
        Add("moved " + from + " " + to);
    }
    void RetryNow() override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_retries;
    }

    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> told;
        told.swap(m_told);
        return told;
    }

    // What the syncer said last is on the disk: bytes and records.
    std::pair<uint64_t, uint64_t> DurableNow() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_durable;
    }
    // Times the record was asked to write what it owes.
    int Retries() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_retries;
    }

  private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_told.push_back(line);
    }
    std::mutex m_lock;                       // guards the rest
    std::vector<std::string> m_told;         // one line per event
    std::pair<uint64_t, uint64_t> m_durable; // see DurableNow
    int m_retries = 0;                       // see Retries
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string ShaOf(const std::string& bytes) {
    platform::Sha256 sha;
    sha.Reset();
    sha.Update(bytes.data(), bytes.size());
    return sha.FinishHex();
}

std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool StartsWith(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LogFileTest : public ::testing::Test {
  protected:
    LogFileTest() : file(told, Trace(), [] { return uint64_t{1} << 30; }) {}

    SFileTrace Trace() {
        SFileTrace t;
        t.data = [this](const std::string& s) { traced += s; };
        t.dataOnly = [this](const std::string& s) { traced += s; };
        t.dataDetail = [this](const std::string& d, const std::string& s) {
            traced += s + "\n\t       " + d;
        };
        t.journal = [this](const std::string& s) { journal += s + "\n"; };
        t.newFile = [this] { ++newFiles; };
        return t;
    }

    // Appends a datagram as the controller hands one over: a buffer from new[] without owner,
    // which the file takes when it writes it.
    IRecordingSink::EAppend Append(const std::string& bytes) {
        SWrittenRecord record{new unsigned char[bytes.size()],
                              static_cast<int32_t>(bytes.size()), nullptr};
        std::memcpy(record.data, bytes.data(), bytes.size());
        const IRecordingSink::EAppend result = file.Append(record, report);
        if (record.data) { // not taken: the caller frees it
            std::vector<SWrittenRecord> back{record};
            ReturnWritten(back);
        }
        return result;
    }

    TempRoot root;
    const std::string dir = root.Path() + "/dax/sub";
    CToldEvents told;
    std::string traced, journal;
    int newFiles = 0;
    SSinkReport report;
    CLogFile file;
};

TEST_F(LogFileTest, WritesItsDatagramsAndClosesWithItsChecksumFile) {
    const std::string path = dir + "/a.dax";
    ASSERT_TRUE(file.Open(path, report)) << traced;
    EXPECT_TRUE(file.IsWritable());
    EXPECT_EQ(newFiles, 1);
    EXPECT_EQ(told.Take(), std::vector<std::string>{"opened " + path}) << "directories made";
    const std::string bytes[] = {"first datagram", "second", std::string(3000, 'x')};
    for (const std::string& b : bytes)
        EXPECT_EQ(Append(b), IRecordingSink::EAppend::Written);
    const std::string all = bytes[0] + bytes[1] + bytes[2];

    ASSERT_TRUE(file.Close(report));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(path), all);
    std::string hex, named;
    ASSERT_EQ(platform::ReadSidecar(path, hex, named), 0);
    EXPECT_EQ(hex, ShaOf(all));
    EXPECT_EQ(named, "a.dax");
    EXPECT_EQ(told.Take(), std::vector<std::string>{"closed " + std::to_string(all.size()) +
                                                    " 3 whole " + ShaOf(all)});
    EXPECT_EQ(report.filesClosed, 1u);
    EXPECT_EQ(report.checksumFailures, 0u);
    EXPECT_EQ(report.lost, 0u);
    EXPECT_TRUE(Has(traced, "Opened datagram log file:\n\t" + path)) << traced;
    EXPECT_TRUE(Has(traced, " Closed datagram log file:\n\t " + path + ".")) << traced;

    // A close with nothing open is told but counts no file.
    SSinkReport again;
    EXPECT_TRUE(file.Close(again));
    EXPECT_EQ(again.filesClosed, 0u);
}

TEST_F(LogFileTest, WithoutChecksumNoChecksumFileAndAStaleOneAtTheNameGoes) {
    file.SetChecksum(false);
    const std::string path = dir + "/b.dax";
    fs::create_directories(dir);
    std::ofstream(platform::SidecarPath(path)) << "stale";
    ASSERT_TRUE(file.Open(path, report));
    EXPECT_FALSE(fs::exists(platform::SidecarPath(path))) << "it described another file";
    Append("data");
    ASSERT_TRUE(file.Close(report));
    EXPECT_FALSE(fs::exists(platform::SidecarPath(path)));
    EXPECT_EQ(report.checksumFailures, 0u);
}

// Whatever sits at the name, a regular file or a link, is moved aside and kept: three opens of
// one name within a second leave three files, each with what was written into it.
TEST_F(LogFileTest, WhatSitsAtTheNameIsMovedAsideNeverOverwritten) {
    const std::string path = dir + "/same.dax";
    fs::create_directories(dir);
    ASSERT_EQ(::symlink("nowhere", path.c_str()), 0);
    std::vector<std::string> want{"nowhere"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(file.Open(path, report)) << traced;
        const std::string d = "datagram " + std::to_string(i);
        Append(d);
        want.push_back(d);
        ASSERT_TRUE(file.Close(report));
    }
    std::vector<std::string> contents;
    for (const std::string& name : Names(dir)) {
        const std::string p = dir + "/" + name;
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".sha256") == 0)
            continue;
        contents.push_back(fs::is_symlink(p) ? fs::read_symlink(p).string() : ReadFile(p));
    }
    std::sort(contents.begin(), contents.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(contents, want);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "the link moved aside";
    EXPECT_TRUE(Has(traced, "Error: File exists:")) << traced;
    EXPECT_TRUE(Has(journal, "Moved existing datagram log file " + path + " aside to ")) << journal;

    // A file of ours takes its checksum file with it, and the record hears of both moves.
    const std::vector<std::string> events = told.Take();
    EXPECT_TRUE(StartsWith(events, "moving " + path + " ")) << "the checksum owed first";
    EXPECT_TRUE(StartsWith(events, "moved-aside " + path + " "));
    for (const std::string& name : Names(dir)) {
        const std::string p = dir + "/" + name;
        std::string hex, named;
        if (name.find(".sha256") == std::string::npos && !fs::is_symlink(p)) {
            EXPECT_EQ(platform::ReadSidecar(p, hex, named), 0) << name;
        }
    }
}

bool MakeSocketFile(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd); // the name stays
    return bound;
}

// Never opened, never moved: a FIFO would block the opener for good.
TEST_F(LogFileTest, ASpecialFileAtTheNameFailsTheOpenAndStaysWhereItIs) {
    const struct {
        const char* name;
        std::function<bool(const std::string&)> make;
    } cases[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }},
        {"socket", MakeSocketFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = root.Path() + "/" + c.name;
        const std::string path = where + "/x.dax";
        fs::create_directories(where);
        ASSERT_TRUE(c.make(path));
        EXPECT_FALSE(file.Open(path, report));
        EXPECT_EQ(file.OpenFailure(), "not a regular file");
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(Names(where), std::vector<std::string>{"x.dax"});
        EXPECT_TRUE(Has(traced, "Error: Not a regular file:")) << traced;
    }
    EXPECT_EQ(told.Take(), std::vector<std::string>{});
}

// The datagrams written since the last check go into a new file of the same name, which gets
// its own checksum; the removed one gets none (its name is the new file's).
TEST_F(LogFileTest, ARemovedFileIsMadeAgainWithWhatWasWrittenSinceTheCheck) {
    const std::string path = dir + "/gone.dax";
    ASSERT_TRUE(file.Open(path, report));
    Append("checked");
    file.BatchDone(report);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    Append("one");
    Append("two");
    told.Take();
    file.BatchDone(report);
    EXPECT_TRUE(Has(traced, "ERROR: Datagram log file was removed:")) << traced;
    EXPECT_FALSE(report.replacementFailed);
    EXPECT_EQ(report.lost, 0u);
    EXPECT_TRUE(file.IsWritable());
    EXPECT_EQ(ReadFile(path), "onetwo");
    const std::vector<std::string> events = told.Take();
    EXPECT_TRUE(StartsWith(events, "closed 13 3 whole ")) << "removed: no checksum file owed";
    EXPECT_TRUE(StartsWith(events, "opened " + path));
    Append("three");
    ASSERT_TRUE(file.Close(report));
    std::string hex, named;
    ASSERT_EQ(platform::ReadSidecar(path, hex, named), 0);
    EXPECT_EQ(hex, ShaOf("onetwothree"));
    EXPECT_EQ(report.filesClosed, 2u);
    EXPECT_EQ(report.checksumFailures, 0u);
}

TEST_F(LogFileTest, ARemovedFileThatCannotBeMadeAgainReportsWhatItLost) {
    const std::string path = dir + "/gone.dax";
    ASSERT_TRUE(file.Open(path, report));
    Append("one");
    Append("two");
    // A file where the directory was: neither can be made again.
    fs::remove_all(dir);
    std::ofstream(dir) << "";
    file.BatchDone(report);
    EXPECT_TRUE(report.replacementFailed);
    EXPECT_EQ(report.lost, 2u);
    EXPECT_EQ(report.lostReason, "no file open: " + file.OpenFailure());
    EXPECT_FALSE(file.IsWritable());
    EXPECT_EQ(Append("three"), IRecordingSink::EAppend::NotOpen);
    EXPECT_EQ(file.WriteFailure(), "no file open");
}

// An archiving job that moves the open file away: no checksum file names a file that is not
// there, and the caller counts it as a file without one.
TEST_F(LogFileTest, AFileMovedAwayWhileOpenGetsNoChecksumFile) {
    const std::string path = dir + "/moved.dax";
    ASSERT_TRUE(file.Open(path, report));
    Append("data");
    fs::rename(path, dir + "/elsewhere.dax");
    ASSERT_TRUE(file.Close(report));
    EXPECT_EQ(Names(dir), std::vector<std::string>{"elsewhere.dax"});
    EXPECT_EQ(report.checksumFailures, 1u);
    EXPECT_TRUE(Has(traced, "WARNING: Datagram log file was moved away while open:")) << traced;
    EXPECT_TRUE(Has(traced, "the file's SHA-256 is " + ShaOf("data"))) << traced;
}

TEST_F(LogFileTest, AppendWithoutAnOpenFileLeavesTheDatagramToTheCaller) {
    SWrittenRecord record{new unsigned char[4], 4, nullptr};
    EXPECT_EQ(file.Append(record, report), IRecordingSink::EAppend::NotOpen);
    EXPECT_NE(record.data, nullptr);
    std::vector<SWrittenRecord> back{record};
    ReturnWritten(back);
    EXPECT_TRUE(Has(traced, "ERROR: Datagram log file not open:")) << traced;

    // A record another copy took already holds nothing: no write, never told as one.
    ASSERT_TRUE(file.Open(dir + "/taken.dax", report)) << traced;
    SWrittenRecord taken{nullptr, 0, nullptr};
    EXPECT_EQ(file.Append(taken, report), IRecordingSink::EAppend::Failed);
    EXPECT_EQ(file.WriteFailure(), "no datagram to write");
}

// Two copies of the recording (a second disk), each a file object telling the run's one durable
// record: each close settles its own file's entry, so that the note keeps neither once both
// closed whole, and the next start seals neither as cut.
TEST_F(LogFileTest, TwoCopiesTellingOneRecordEachSettleTheirOwnFile) {
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    CRecordingRecord record(note, [](const std::string&) {}, [] {},
                            CRecordingRecord::SBackOff{std::chrono::milliseconds(10),
                                                       std::chrono::milliseconds(40)});
    CLogFile first(record, Trace(), [] { return uint64_t{1} << 30; });
    CLogFile second(record, Trace(), [] { return uint64_t{1} << 30; });
    ASSERT_TRUE(first.Open(root.Path() + "/internal/a.dax", report)) << traced;
    ASSERT_TRUE(second.Open(root.Path() + "/removable/a.dax", report)) << traced;
    for (CLogFile* copy : {&first, &second}) {
        SWrittenRecord r{new unsigned char[8], 8, nullptr};
        std::memcpy(r.data, "#DAXdata", 8);
        ASSERT_EQ(copy->Append(r, report), IRecordingSink::EAppend::Written);
    }
    ASSERT_TRUE(record.WaitSettled(std::chrono::seconds(10)));
    platform::SRecordingNote read;
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0);
    EXPECT_EQ(read.files.size(), 2u) << "both copies noted while open";
    ASSERT_TRUE(first.Close(report));
    ASSERT_TRUE(record.WaitSettled(std::chrono::seconds(10)));
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0);
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].path, root.Path() + "/removable/a.dax") << "the open copy stays";
    ASSERT_TRUE(second.Close(report));
    ASSERT_TRUE(record.WaitSettled(std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(note)) << "nothing owed, no note";
    EXPECT_EQ(report.filesClosed, 2u);
}

// Seals queued while the seal thread waits for an earlier one's retry: the wait must not hold on
// to a job that the growing list of jobs moves (the sanitized build reads the freed one).
TEST_F(LogFileTest, SealsQueuedWhileTheSealThreadWaitsNeverMeetAFreedJob) {
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    CRecordingRecord record(note, [](const std::string&) {}, [] {},
                            CRecordingRecord::SBackOff{std::chrono::milliseconds(20),
                                                       std::chrono::milliseconds(40)});
    CLogFile logFile(record, Trace(), [] { return uint64_t{1} << 30; });
    for (int i = 0; i < 64; ++i) {
        // A directory replaced by a file while its log file is open: the close is not known
        // whole, and its seal, which cannot reach the directory, waits for its retry.
        const std::string where = root.Path() + "/d" + std::to_string(i);
        ASSERT_TRUE(logFile.Open(where + "/f.dax", report)) << traced;
        SWrittenRecord r{new unsigned char[8], 8, nullptr};
        std::memcpy(r.data, "#DAXdata", 8);
        ASSERT_EQ(logFile.Append(r, report), IRecordingSink::EAppend::Written);
        fs::remove_all(where);
        std::ofstream(where) << "";
        logFile.Close(report);
    }
    EXPECT_TRUE(record.Stop(std::chrono::seconds(10)));
}

// A checksum file that cannot be written at the close (a directory holds its name) is an error
// line and a failure for the metrics; the record is told it is owed and asked to write it, and
// asked again at each retry.
TEST_F(LogFileTest, AChecksumFileThatCannotBeWrittenIsOwedToTheRecord) {
    const std::string path = dir + "/owed.dax";
    fs::create_directories(path + ".sha256");
    ASSERT_TRUE(file.Open(path, report)) << traced;
    ASSERT_EQ(Append("the only datagram"), IRecordingSink::EAppend::Written);
    told.Take();
    const int retriesBefore = told.Retries();

    ASSERT_TRUE(file.Close(report));
    EXPECT_EQ(ReadFile(path), "the only datagram");
    EXPECT_TRUE(Has(traced, "ERROR: Not able to write the checksum file of datagram log file:\n\t"
                            "       " + path))
        << traced;
    EXPECT_TRUE(Has(traced, "It is tried again at each input check.")) << traced;
    EXPECT_EQ(told.Take(), std::vector<std::string>{"closed 17 1 whole " +
                                                    ShaOf("the only datagram") + " owed"});
    EXPECT_EQ(report.filesClosed, 1u);
    EXPECT_EQ(report.checksumFailures, 1u);
    EXPECT_EQ(told.Retries(), retriesBefore + 1) << "the record tries at once";
    EXPECT_TRUE(fs::is_directory(path + ".sha256")) << "what holds the name is left alone";

    file.RetryOwed();
    EXPECT_EQ(told.Retries(), retriesBefore + 2);
}

// With a sync period, the syncer tells the record what of the open file is on the disk, without
// a close: every byte and record written, once a period has passed.
TEST_F(LogFileTest, ThePeriodicSyncTellsTheRecordWhatIsOnTheDisk) {
    file.SetSyncPeriod(std::chrono::seconds(1));
    const std::string path = dir + "/synced.dax";
    ASSERT_TRUE(file.Open(path, report)) << traced;
    const std::string bytes[] = {"one", std::string(5000, 'y'), "three"};
    for (const std::string& b : bytes)
        ASSERT_EQ(Append(b), IRecordingSink::EAppend::Written);
    file.BatchDone(report);
    const std::pair<uint64_t, uint64_t> all{bytes[0].size() + bytes[1].size() + bytes[2].size(),
                                            3};
    // Bounded by far more than a period on a loaded machine.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return told.DurableNow() == all; },
                                       std::chrono::seconds(30)))
        << told.DurableNow().first << " bytes, " << told.DurableNow().second << " records";
    EXPECT_TRUE(file.IsWritable()) << "durable while still open";
    ASSERT_TRUE(file.Close(report));
}

} // namespace
