// The recording's durable record on a temporary directory: the note follows the open file and
// goes when nothing is owed, a note that cannot be written is tried again and told once, and
// the files a note names are sealed, or given their checksum file, off the caller's thread.
#include "logger/RecordingRecord.h"

#include "platform/ChecksumSidecar.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/RecordFile.h"
#include "platform/RecordingNote.h"
#include "platform/Sha256.h"
#include "tests/platform/RecordBytes.h"
#include "tests/platform/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using namespace recordbytes;

// What the record tells, and how often it says it is done sealing.
struct SHeard {
    std::mutex lock;
    std::vector<std::string> lines;
    int sealed = 0;
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
    std::string All() {
        std::lock_guard<std::mutex> guard(lock);
        std::string all;
        for (const auto& l : lines)
            all += l;
        return all;
    }
};

std::unique_ptr<CRecordingRecord> Record(const std::string& note, SHeard& heard) {
    return std::make_unique<CRecordingRecord>(
        note,
        [&heard](const std::string& line) {
            std::lock_guard<std::mutex> guard(heard.lock);
            heard.lines.push_back(line);
        },
        [&heard] {
            std::lock_guard<std::mutex> guard(heard.lock);
            ++heard.sealed;
        },
        CRecordingRecord::SBackOff{10ms, 40ms});
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    return done();
}

TEST(RecordingRecord, TheNoteFollowsTheOpenFileAndGoesWhenNothingIsOwed) {
    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    const std::string file = root.Path() + "/a.dax";
    SHeard heard;
    auto record = Record(note, heard);
    platform::RecordFile writer;
    ASSERT_EQ(writer.CreateExclusive(file), 0);
    record->Opened(file, writer.Descriptor());
    ASSERT_TRUE(record->WaitSettled(10s));
    platform::SRecordingNote read;
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0);
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].path, file);
    EXPECT_FALSE(read.files[0].closed);
    EXPECT_TRUE(read.files[0].durableKnown);
    EXPECT_EQ(read.files[0].durableBytes, 0u) << "an empty file begins with a datagram";
    platform::SFileIdentity identity;
    ASSERT_EQ(platform::IdentityOf(writer.Descriptor(), identity), 0);
    EXPECT_EQ(read.files[0].identity.inode, identity.inode);

    const std::string data = Datagram(1, 100) + Datagram(2, 60);
    ASSERT_EQ(writer.Append(data.data(), 100), 0);
    ASSERT_EQ(writer.Append(data.data() + 100, 60), 0);
    record->Durable(writer.Descriptor(), 160, 2);
    record->Durable(writer.Descriptor(), 100, 1); // an older sync told late changes nothing
    ASSERT_TRUE(record->WaitSettled(10s));
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0);
    EXPECT_EQ(read.files[0].durableBytes, 160u);
    EXPECT_EQ(read.files[0].durableDatagrams, 2u);
    EXPECT_EQ(read.files[0].identity.headBytes, 160u);
    EXPECT_EQ(read.files[0].identity.headHash, Sha(data));

    ASSERT_EQ(writer.Close(), 0);
    record->Closed(file, 160, 2, true, Sha(data), false);
    ASSERT_TRUE(record->WaitSettled(10s));
    EXPECT_FALSE(platform::Exists(note)) << "nothing owed, no note";
    EXPECT_EQ(heard.All(), "");
}

TEST(RecordingRecord, ANoteThatCannotBeWrittenIsTriedAgainAndToldOnceAndWhenItRecovers) {
    TempRoot root;
    const std::string temp = root.Path() + "/temp";
    const std::string note = temp + "/DAXLOGGER.recording";
    SHeard heard;
    auto record = Record(note, heard);
    platform::RecordFile writer;
    ASSERT_EQ(writer.CreateExclusive(root.Path() + "/a.dax"), 0);
    record->Opened(root.Path() + "/a.dax", writer.Descriptor()); // no scratch directory yet
    ASSERT_TRUE(WaitFor([&] { return heard.Count("Not able to write the note") == 1; }));
    EXPECT_FALSE(record->WaitSettled(200ms)) << "still owed";
    ASSERT_EQ(::mkdir(temp.c_str(), 0755), 0);
    ASSERT_TRUE(record->WaitSettled(10s));
    EXPECT_EQ(heard.Count("Not able to write the note of the recording"), 1) << heard.All();
    EXPECT_EQ(heard.Count("The note of the recording is written again"), 1) << heard.All();
    platform::SRecordingNote read;
    EXPECT_EQ(platform::ReadRecordingNote(note, read), 0);
    EXPECT_EQ(read.files.size(), 1u);
}

// A closed file owed its checksum file stays in the note until it has it, also when its
// directory is gone for a while (a disk not mounted); it is never called interrupted.
TEST(RecordingRecord, AClosedFileOwedItsChecksumKeepsItsEntryUntilTheChecksumIsWritten) {
    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    // A disk whose mount point goes with it (a removable disk's): more than the directory is
    // missing, unlike a directory removed from a disk that is there.
    const std::string disk = root.Path() + "/disk";
    const std::string dir = disk + "/dax";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string file = dir + "/c.dax";
    const std::string data = Datagram(1, 100);
    SHeard heard;
    {
        auto record = Record(note, heard);
        platform::RecordFile writer;
        ASSERT_EQ(writer.CreateExclusive(file), 0);
        record->Opened(file, writer.Descriptor());
        ASSERT_EQ(writer.Append(data.data(), data.size()), 0);
        ASSERT_EQ(writer.Close(), 0);
        // Its checksum file could not be written (told by the caller): owed.
        ASSERT_EQ(::mkdir((file + ".sha256").c_str(), 0755), 0);
        record->Closed(file, data.size(), 1, true, Sha(data), true);
        ASSERT_TRUE(WaitFor([&] {
            return Read(note).find("state closed\ndurable 100 1\ndigest " + Sha(data)) !=
                   std::string::npos;
        })) << Read(note);
        EXPECT_EQ(heard.Count("Not able to write the checksum file"), 0) << "told by the caller";
    } // the logger ends with the checksum file still owed
    ASSERT_EQ(::rmdir((file + ".sha256").c_str()), 0);
    ASSERT_EQ(std::rename(disk.c_str(), (disk + ".away").c_str()), 0);
    auto record = Record(note, heard);
    record->SealInterrupted();
    ASSERT_TRUE(WaitFor([&] { return heard.Count("cannot be reached") == 1; })) << heard.All();
    EXPECT_EQ(record->Note().files.size(), 1u) << "kept, not forgotten";
    ASSERT_EQ(std::rename((disk + ".away").c_str(), disk.c_str()), 0);
    ASSERT_TRUE(record->WaitSettled(10s)) << heard.All();
    EXPECT_EQ(heard.Count("Checksum file written now for datagram log file"), 1) << heard.All();
    EXPECT_EQ(heard.Count("cannot be reached"), 1) << "told once";
    EXPECT_EQ(heard.Count("Interrupted"), 0) << heard.All();
    EXPECT_TRUE(record->TakeSealed().empty());
    std::string hex, name;
    ASSERT_EQ(platform::ReadSidecar(file, hex, name), 0);
    EXPECT_EQ(hex, Sha(data));
    EXPECT_FALSE(platform::Exists(note));
}

// A closed file owed its checksum file is removed (to free a full disk) and the next file
// created takes its inode number: when the owed entry is given up, the open file's entry stays,
// and its durable length goes to its own entry.
TEST(RecordingRecord, AFileThatTookAFreedInodeKeepsItsOwnEntry) {
    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    const std::string file = root.Path() + "/a.dax";
    const std::string disk = root.Path() + "/disk";
    platform::RecordFile writer;
    ASSERT_EQ(writer.CreateExclusive(file), 0);
    platform::SFileIdentity taken;
    ASSERT_EQ(platform::IdentityOf(writer.Descriptor(), taken), 0);
    platform::SRecordingNote left;
    platform::SNoteEntry removed;
    removed.path = disk + "/old.dax";
    removed.identity = taken;
    removed.identity.bornNs = taken.bornNs - 1;
    removed.closed = true;
    removed.durableKnown = true;
    removed.durableBytes = 100;
    removed.durableDatagrams = 1;
    removed.digest = Sha("old");
    left.files.push_back(removed);
    ASSERT_EQ(platform::WriteRecordingNote(note, left), 0);

    SHeard heard;
    auto record = Record(note, heard);
    record->SealInterrupted(); // its directory is away for now: tried again
    ASSERT_TRUE(WaitFor([&] { return heard.Count("cannot be reached") == 1; })) << heard.All();
    record->Opened(file, writer.Descriptor());
    const std::string data = Datagram(1, 100);
    ASSERT_EQ(writer.Append(data.data(), data.size()), 0);
    record->Durable(writer.Descriptor(), 100, 1);
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0); // back, without the removed file
    ASSERT_TRUE(record->WaitSettled(10s)) << heard.All();
    EXPECT_EQ(heard.Count("gone before its checksum file"), 1) << heard.All();
    platform::SRecordingNote read;
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0) << "the open file is still noted";
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].path, file);
    EXPECT_FALSE(read.files[0].closed);
    EXPECT_EQ(read.files[0].durableBytes, 100u);
}

// Without birth times a removed file's freed inode goes to the next file created: two entries
// of one identity. The seal of the removed one forgets only its own entry; the open file's entry
// keeps following its file and names it for the next start.
TEST(RecordingRecord, ForgettingARemovedFileForgetsOnlyItsOwnEntryNotTheFileThatTookItsInode) {
    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    const std::string file = root.Path() + "/b.dax";
    const std::string disk = root.Path() + "/disk";
    platform::RecordFile writer;
    ASSERT_EQ(writer.CreateExclusive(file), 0);
    platform::SFileIdentity taken;
    ASSERT_EQ(platform::IdentityOf(writer.Descriptor(), taken), 0);
    platform::SRecordingNote left;
    platform::SNoteEntry removed; // cut while open, removed since: identity as the new file's
    removed.path = disk + "/a.dax";
    removed.identity = taken;
    removed.durableKnown = true;
    removed.durableBytes = 100;
    removed.durableDatagrams = 1;
    left.files.push_back(removed);
    ASSERT_EQ(platform::WriteRecordingNote(note, left), 0);

    SHeard heard;
    auto record = Record(note, heard);
    record->SealInterrupted(); // its directory is away for now: tried again
    ASSERT_TRUE(WaitFor([&] { return heard.Count("cannot be reached") == 1; })) << heard.All();
    record->Opened(file, writer.Descriptor());
    const std::string data = Datagram(1, 100) + Datagram(2, 100);
    ASSERT_EQ(writer.Append(data.data(), data.size()), 0);
    record->Durable(writer.Descriptor(), data.size(), 2);
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0); // back, without the removed file
    ASSERT_TRUE(record->WaitSettled(10s)) << heard.All();
    EXPECT_EQ(heard.Count("Interrupted DAX recording is not there"), 1) << heard.All();
    platform::SRecordingNote read;
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0) << "the open file is still noted";
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].path, file);
    EXPECT_FALSE(read.files[0].closed);
    EXPECT_EQ(read.files[0].durableBytes, data.size()) << "its own boundary, not the other's";
}

// A torn end that does not fit beside the recording's reserve: the file is left whole, told
// once on lines of its own, not tried again while the room is missing, and sealed once it is
// there.
TEST(RecordingRecord, ASealWithoutRoomWaitsForItAndIsToldOnce) {
    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    const std::string file = root.Path() + "/cut.dax";
    const std::string whole = Datagram(1, 100) + Datagram(2, 100);
    const std::string tail = Datagram(3, 100).substr(0, 30);
    Write(file, whole + tail);
    platform::SRecordingNote written;
    const platform::SNoteEntry entry = EntryOf(file, whole.size(), 2);
    written.files = {entry};
    ASSERT_EQ(platform::WriteRecordingNote(note, written), 0);
    uint64_t available = 0;
    ASSERT_EQ(platform::AvailableBytes(root.Path(), &available, false), 0);

    SHeard heard;
    auto record = Record(note, heard);
    record->SetReserve(available + (1ull << 30));
    record->SealInterrupted();
    ASSERT_TRUE(WaitFor([&] { return heard.Count("left whole for now") == 1; })) << heard.All();
    EXPECT_FALSE(record->WaitSettled(400ms)) << "still owed";
    EXPECT_EQ(heard.Count(""), 1) << "told once: " << heard.All();
    EXPECT_EQ(heard.Count("\n\t         its torn end of 30 bytes does not fit"), 1) << heard.All();
    EXPECT_TRUE(Read(file) == whole + tail);
    EXPECT_FALSE(platform::Exists(file + ".torn"));

    record->SetReserve(0);
    ASSERT_TRUE(record->WaitSettled(10s)) << heard.All();
    EXPECT_EQ(heard.Count("Interrupted DAX recording sealed"), 1) << heard.All();
    EXPECT_TRUE(Read(file) == whole);
    EXPECT_TRUE(Read(file + ".torn") == tail);
}

// The room a seal leaves to the recording: the free-space warning's floor, and with the warning
// off a modest floor, never so much that a small disk's torn ends are never cut.
TEST(RecordingRecord, TheSealLeavesTheWarningsFloorOrAModestOneWhenTheWarningIsOff) {
    const struct {
        int32_t warningMiB;
        uint64_t reserve;
    } cases[] = {
        {0, 64ull << 20},
        {-1, 64ull << 20},
        {8, 8ull << 20},
        {1024, 1024ull << 20},
        {INT32_MAX, uint64_t(INT32_MAX) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warningMiB);
        EXPECT_EQ(SealReserveBytes(c.warningMiB), c.reserve);
    }
}

// A recording's directory removed or renamed while the logger was down (made anew by the resumed
// recording, or not yet): the seal says so once, never "is the disk mounted?", and forgets it.
TEST(RecordingRecord, AFileWhoseDirectoryWasRemovedIsToldSoOnce) {
    for (const char* change : {"removed", "renamed", "made anew"}) {
        SCOPED_TRACE(change);
        const bool madeAnew = std::string(change) == "made anew";
        TempRoot root;
        const std::string note = root.Path() + "/DAXLOGGER.recording";
        const std::string dir = root.Path() + "/survey";
        const std::string file = dir + "/cut.dax";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        {
            SHeard first;
            auto record = Record(note, first);
            platform::RecordFile writer;
            ASSERT_EQ(writer.CreateExclusive(file), 0);
            record->Opened(file, writer.Descriptor());
            ASSERT_TRUE(record->WaitSettled(10s));
        } // cut: the note names the open file
        if (std::string(change) == "renamed") {
            ASSERT_EQ(std::rename(dir.c_str(), (dir + ".old").c_str()), 0);
        } else {
            ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
        }
        if (madeAnew) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        }
        SHeard heard;
        auto record = Record(note, heard);
        record->SealInterrupted();
        ASSERT_TRUE(record->WaitSettled(10s)) << heard.All();
        EXPECT_EQ(heard.Count(""), 1) << heard.All();
        EXPECT_EQ(heard.Count("Interrupted DAX recording is not there:\n\t         " + file +
                              "\n\t         its directory " + dir +
                              (madeAnew ? " is another directory now: removed or renamed, and "
                                          "made anew"
                                        : " is not there: removed or renamed")),
                  1)
            << heard.All();
        EXPECT_FALSE(platform::Exists(note)) << "forgotten";
    }
}

// At start the files of a note are sealed on the record's thread, each reported once.
TEST(RecordingRecord, AnInterruptedRecordingIsSealedAndReportedOnce) {
    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    const std::string file = root.Path() + "/cut.dax";
    const std::string whole = Datagram(1, 100) + Datagram(2, 100);
    Write(file, whole + Datagram(3, 100).substr(0, 30));
    platform::SRecordingNote written;
    const platform::SNoteEntry entry = EntryOf(file, whole.size(), 2);
    written.parameters = {{"directory", root.Path()}};
    written.files = {entry};
    ASSERT_EQ(platform::WriteRecordingNote(note, written), 0);
    SHeard heard;
    auto record = Record(note, heard);
    record->SealInterrupted();
    ASSERT_TRUE(record->WaitSettled(10s));
    EXPECT_EQ(heard.Count(""), 1);
    {
        std::lock_guard<std::mutex> guard(heard.lock);
        EXPECT_EQ(heard.sealed, 1);
    }
    const auto reports = record->TakeSealed();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, file);
    EXPECT_EQ(reports[0].datagrams, 2u);
    EXPECT_EQ(reports[0].cutBytes, 30u);
    EXPECT_TRUE(record->TakeSealed().empty());
    EXPECT_EQ(Read(file), whole);
    EXPECT_EQ(heard.Count("Interrupted DAX recording sealed"), 1);
    // The recording's own records stay for whoever resumes it.
    platform::SRecordingNote read;
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0);
    EXPECT_TRUE(read.files.empty());
    EXPECT_EQ(read.parameters, written.parameters);
}

// The end can come while a seal finishes: a seal done by then leaves the note all the same, so
// that the next start neither seals nor reports it again.
TEST(RecordingRecord, ASealThatFinishesAsTheEndComesLeavesTheNote) {
    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    const std::string file = root.Path() + "/cut.dax";
    const std::string whole = Datagram(1, 100) + Datagram(2, 100);
    Write(file, whole + Datagram(3, 100).substr(0, 30));
    platform::SRecordingNote written;
    const platform::SNoteEntry entry = EntryOf(file, whole.size(), 2);
    written.files = {entry};
    ASSERT_EQ(platform::WriteRecordingNote(note, written), 0);
    // The end arrives on the seal's own tell of the file sealed: after the seal, before its
    // entry leaves the note. The end's wait runs out (the seal thread is the one waiting), as
    // the logger's end gives up on a seal stuck in a frozen disk.
    CRecordingRecord* self = nullptr;
    std::atomic<bool> stopped{false};
    auto record = std::make_unique<CRecordingRecord>(
        note,
        [&](const std::string& line) {
            if (line.find("Interrupted DAX recording sealed") != std::string::npos && !stopped) {
                stopped = true;
                EXPECT_FALSE(self->Stop(100ms));
            }
        },
        [] {}, CRecordingRecord::SBackOff{10ms, 40ms});
    self = record.get();
    record->SealInterrupted();
    ASSERT_TRUE(WaitFor([&] { return stopped.load(); }));
    record.reset(); // joins both threads
    EXPECT_EQ(Read(file), whole);
    platform::SRecordingNote read;
    EXPECT_NE(platform::ReadRecordingNote(note, read), 0)
        << "the note still names " << (read.files.empty() ? "" : read.files[0].path);
}

// A file of ours moved aside: a cut that keeps its rename but not its checksum file's leaves the
// new name owed its checksum file and the old one stale; the next start writes the one and
// removes the other, unless the file now under the old name is the one it describes. A move
// whose checksum file followed leaves nothing in the note.
TEST(RecordingRecord, ACutBetweenAFileMovedAsideAndItsChecksumFileIsMendedAtTheNextStart) {
    const std::string data = Datagram(1, 100) + Datagram(2, 100);
    const struct {
        const char* name;
        const char* underOldName; // nullptr: nothing took the old name
        bool staleKept;
    } cases[] = {
        {"old name empty", nullptr, false},
        {"a new recording under the old name", "new", false},
        {"the same content under the old name", "same", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const std::string note = root.Path() + "/DAXLOGGER.recording";
        const std::string from = root.Path() + "/survey.dax";
        const std::string to = root.Path() + "/survey_20261213-211500.dax";
        Write(from, data);
        ASSERT_EQ(platform::WriteSidecar(from, Sha(data)), 0);
        SHeard heard;
        {
            auto record = Record(note, heard);
            ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
            record->Moved(from, to);
            record->MovingAside(from, to, Sha(data), 10s);
            // Durable before the checksum file's move is tried.
            platform::SRecordingNote noted;
            ASSERT_EQ(platform::ReadRecordingNote(note, noted), 0);
            ASSERT_EQ(noted.files.size(), 1u);
            EXPECT_EQ(noted.files[0].path, to);
            EXPECT_TRUE(noted.files[0].closed);
            EXPECT_EQ(noted.files[0].digest, Sha(data));
            EXPECT_EQ(noted.files[0].staleFrom, from);
        } // cut here: the checksum file is still under the old name
        if (c.underOldName)
            Write(from, std::string(c.underOldName) == "same" ? data : Datagram(7, 50));
        auto record = Record(note, heard);
        record->SealInterrupted();
        ASSERT_TRUE(record->WaitSettled(10s)) << heard.All();
        std::string hex, name;
        ASSERT_EQ(platform::ReadSidecar(to, hex, name), 0);
        EXPECT_EQ(hex, Sha(data));
        EXPECT_EQ(name, "survey_20261213-211500.dax");
        EXPECT_EQ(platform::Exists(platform::SidecarPath(from)), c.staleKept);
        EXPECT_EQ(heard.Count("Checksum file written now for datagram log file"), 1)
            << heard.All();
        EXPECT_EQ(heard.Count("WARNING"), 0) << heard.All();
        EXPECT_FALSE(platform::Exists(note));
        EXPECT_EQ(Read(to), data);
    }

    TempRoot root;
    const std::string note = root.Path() + "/DAXLOGGER.recording";
    const std::string from = root.Path() + "/survey.dax";
    const std::string to = root.Path() + "/survey_20261213-211501.dax";
    Write(from, data);
    ASSERT_EQ(platform::WriteSidecar(from, Sha(data)), 0);
    SHeard heard;
    auto record = Record(note, heard);
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
    record->Moved(from, to);
    record->MovingAside(from, to, Sha(data), 10s);
    ASSERT_EQ(platform::MoveSidecar(from, to), 0);
    record->MovedAside(from, to, true);
    ASSERT_TRUE(record->WaitSettled(10s)) << heard.All();
    EXPECT_TRUE(record->Note().files.empty());
    EXPECT_FALSE(platform::Exists(note));
    EXPECT_EQ(heard.Count(""), 0) << heard.All();
}

} // namespace
