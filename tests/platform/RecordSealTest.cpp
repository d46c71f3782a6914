// Sealing a recording the note names, the note itself, the sync by time, and a checksum file's
// move on a full disk.
#include "platform/RecordSeal.h"
#include "platform/ChecksumSidecar.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/PeriodicSync.h"
#include "platform/RecordFile.h"
#include "platform/RecordingNote.h"
#include "platform/Sha256.h"

#include "RecordBytes.h"
#include "TempRoot.h"
#include "tests/support/ShaCheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace recordbytes;

using testsupport::ShaCheck;

platform::SSealResult Seal(const platform::SNoteEntry& entry, bool withSidecar = true) {
    platform::SSealProgress progress;
    return platform::SealRecording(entry, withSidecar, progress);
}

// The datagrams as a sensor may send them: the receiver takes any with "#DAX" at 4..7, whatever
// its length field says.
std::string Lying(uint32_t number, uint32_t size, uint32_t field) {
    std::string d = Datagram(number, size);
    std::memcpy(&d[0], &field, 4);
    return d;
}

TEST(RecordSeal, KeepsWhatTheLoggerSyncedAndCutsOnlyATornEndAfterIt) {
    TempRoot root;
    std::string synced;
    for (uint32_t i = 0; i < 6000; ++i) // past the reading window: 8.4 MB
        synced += i == 10 ? Lying(i, 1400, 0x78050000) : Datagram(i, 1400);
    const std::string more = Datagram(6000, 700) + Datagram(6001, 900);
    const std::string last = Datagram(7, 900);
    const struct {
        const char* name;
        std::string after; // the bytes after the synced boundary
        std::size_t whole; // how many of them are kept: whole datagrams to the end, or before
                           // one whose header runs past the end (the last write, cut short)
        uint64_t datagrams;
    } cases[] = {
        {"nothing after it", "", 0, 6000},
        {"whole datagrams after it", more, more.size(), 6002},
        {"torn", more + last.substr(0, 500), more.size(), 6002},
        {"header cut", last.substr(0, 6), 0, 6000},
        {"zeros", std::string(4096, '\0'), 0, 6000},
        {"length past the end", last.substr(0, 8) + "abc", 0, 6000},
        {"a lying length after it", Lying(6000, 700, 0) + more, 0, 6000},
        {"whole, then no header", more + std::string(900, '\0'), 0, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = root.Path() + "/f.dax";
        Write(file, synced + c.after);
        const platform::SSealResult seal = Seal(EntryOf(file, synced.size(), 6000));
        ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
        EXPECT_EQ(seal.datagrams, c.datagrams);
        const std::string kept = synced + c.after.substr(0, c.whole);
        const bool cut = kept.size() < synced.size() + c.after.size();
        EXPECT_EQ(seal.bytes, kept.size());
        EXPECT_EQ(Read(file), kept) << "nothing the logger synced is cut";
        EXPECT_EQ(seal.digest, Sha(kept));
        EXPECT_TRUE(seal.sidecarWritten);
        EXPECT_EQ(ShaCheck(root.Path(), "f.dax.sha256"), 0);
        if (!cut) {
            EXPECT_EQ(seal.cutBytes, 0u);
            EXPECT_TRUE(seal.cutPath.empty());
        } else {
            EXPECT_EQ(seal.cutBytes, c.after.size() - c.whole);
            EXPECT_EQ(seal.cutPath, file + ".torn");
            EXPECT_EQ(Read(file + ".torn"), c.after.substr(c.whole)) << "never discarded";
        }
        // Sealed once: its checksum file settles it, whatever the note still says.
        const platform::SSealResult again = Seal(EntryOf(file, 0, 0));
        EXPECT_EQ(again.outcome, platform::ESeal::Settled);
        EXPECT_EQ(Read(file), kept);
        std::remove((file + ".torn").c_str());
        std::remove((file + ".sha256").c_str());
    }
}

// A file closed whole with its checksum file, named again by a note whose removal did not reach
// the disk: nothing is cut, even where the length fields lie and the note's boundary is old.
TEST(RecordSeal, AMatchingChecksumFileSettlesAFileWhateverItsLengthFieldsSay) {
    TempRoot root;
    const std::string file = root.Path() + "/closed.dax";
    std::string content;
    for (uint32_t i = 0; i < 110; ++i)
        content += i == 10 ? Lying(i, 512, 504) : Datagram(i, 512);
    Write(file, content);
    ASSERT_EQ(platform::WriteSidecar(file, Sha(content)), 0);
    const platform::SSealResult seal = Seal(EntryOf(file, 512, 1));
    EXPECT_EQ(seal.outcome, platform::ESeal::Settled);
    EXPECT_EQ(Read(file), content);
    EXPECT_FALSE(platform::Exists(file + ".torn"));
    // A checksum file that does not match settles nothing: the tail after the boundary does not
    // chain (the lying length), so it is cut at the boundary, and kept beside.
    ASSERT_EQ(platform::WriteSidecar(file, Sha("other")), 0);
    const platform::SSealResult cut = Seal(EntryOf(file, 512, 1));
    EXPECT_EQ(cut.outcome, platform::ESeal::Sealed);
    EXPECT_EQ(Read(file), content.substr(0, 512));
    EXPECT_EQ(Read(file + ".torn"), content.substr(512));
}

// The seal acts only on the logger's own file: of the noted identity, a .dax file, not being
// written; where it cannot tell, it leaves the file whole and writes no checksum file.
TEST(RecordSeal, RefusesWhatIsNotTheLoggersOwnOrWhatItCannotTell) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string whole = Datagram(1, 100) + Datagram(2, 100);
    const std::string torn = whole + Datagram(3, 100).substr(0, 30);
    auto untouched = [](const std::string& path, const std::string& content) {
        EXPECT_EQ(Read(path), content) << path;
        EXPECT_FALSE(platform::Exists(path + ".sha256")) << path;
        EXPECT_FALSE(platform::Exists(path + ".torn")) << path;
    };
    // A note naming a file that another file has replaced since (the first moved away).
    Write(dir + "/a.dax", torn);
    platform::SNoteEntry entry = EntryOf(dir + "/a.dax", 0, 0);
    ASSERT_EQ(::mkdir((dir + "/away").c_str(), 0755), 0);
    ASSERT_EQ(std::rename((dir + "/a.dax").c_str(), (dir + "/away/a.dax").c_str()), 0);
    Write(dir + "/a.dax", torn);
    platform::SSealResult seal = Seal(entry);
    EXPECT_EQ(seal.outcome, platform::ESeal::Gone) << seal.reason;
    EXPECT_NE(seal.reason.find(dir + "/a.dax is another file, left alone"), std::string::npos)
        << seal.reason;
    untouched(dir + "/a.dax", torn);
    untouched(dir + "/away/a.dax", torn);

    // Of its identity, but no .dax file (a planted note naming the suite's database).
    Write(dir + "/vorm.db", torn);
    seal = Seal(EntryOf(dir + "/vorm.db", 0, 0));
    EXPECT_EQ(seal.outcome, platform::ESeal::Kept);
    EXPECT_EQ(seal.reason, "it is not a .dax file");
    untouched(dir + "/vorm.db", torn);

    // Being written by a running logger.
    {
        platform::RecordFile writer;
        ASSERT_EQ(writer.CreateExclusive(dir + "/open.dax"), 0);
        ASSERT_EQ(writer.Append(torn.data(), torn.size()), 0);
        seal = Seal(EntryOf(dir + "/open.dax", 0, 0));
        EXPECT_EQ(seal.outcome, platform::ESeal::Kept);
        EXPECT_EQ(seal.reason, "a running logger is writing it, or another seal works on it");
        untouched(dir + "/open.dax", torn);
    }

    // What the seal cannot tell: no identity (an earlier version's note), no boundary, a file
    // shorter than its boundary, a closed file that changed.
    Write(dir + "/b.dax", torn);
    platform::SNoteEntry unknown;
    unknown.path = dir + "/b.dax";
    seal = Seal(unknown);
    EXPECT_EQ(seal.outcome, platform::ESeal::Kept);
    platform::SNoteEntry noBoundary = EntryOf(dir + "/b.dax", 0, 0);
    noBoundary.durableKnown = false;
    seal = Seal(noBoundary);
    EXPECT_EQ(seal.outcome, platform::ESeal::Kept);
    EXPECT_EQ(seal.reason, "the note holds no length of it known durable");
    seal = Seal(EntryOf(dir + "/b.dax", torn.size() + 1, 3));
    EXPECT_EQ(seal.outcome, platform::ESeal::Kept);
    platform::SNoteEntry closed = EntryOf(dir + "/b.dax", whole.size(), 2);
    closed.closed = true;
    closed.digest = Sha(whole);
    seal = Seal(closed);
    EXPECT_EQ(seal.outcome, platform::ESeal::Kept);
    untouched(dir + "/b.dax", torn);
}

// Another logger moved the file aside within its directory and writes a new file of the same
// name: the seal finds its own file by identity and never touches the other.
TEST(RecordSeal, FindsItsFileMovedAsideAndLeavesTheNewFileUnderItsNameAlone) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string whole = Datagram(1, 100) + Datagram(2, 100);
    const std::string torn = whole + Datagram(3, 100).substr(0, 30);
    Write(dir + "/survey.dax", torn);
    const platform::SNoteEntry entry = EntryOf(dir + "/survey.dax", whole.size(), 2);
    ASSERT_EQ(std::rename((dir + "/survey.dax").c_str(), (dir + "/survey_1.dax").c_str()), 0);
    Write(dir + "/survey.dax", torn); // the other logger's, closed or not
    const platform::SSealResult seal = Seal(entry);
    ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_EQ(seal.path, dir + "/survey_1.dax");
    EXPECT_EQ(Read(dir + "/survey_1.dax"), whole);
    EXPECT_EQ(ShaCheck(dir, "survey_1.dax.sha256"), 0);
    EXPECT_EQ(Read(dir + "/survey.dax"), torn);
    EXPECT_FALSE(platform::Exists(dir + "/survey.dax.sha256"));
}

// On a file system that keeps no birth time a freed inode goes to the next file created: a note
// of a file archived away then names by its inode another file of the directory. Only the first
// bytes the note hashed tell them apart; without those a file under another name is not taken.
TEST(RecordSeal, AFileThatTookTheNotedInodeIsLeftAlone) {
    TempRoot root;
    const std::string dir = root.Path();
    std::string ours, foreign;
    for (uint32_t i = 0; i < 50; ++i)
        ours += Datagram(i, 500);
    for (uint32_t i = 0; i < 60; ++i)
        foreign += Datagram(1000 + i, 512);
    const std::string torn = foreign + Datagram(2000, 512).substr(0, 100);
    // The note's entry of ours (25,000 bytes synced), with the inode the foreign file took.
    auto tookOver = [&](const std::string& notedPath, const std::string& foreignPath,
                        bool headNoted) {
        platform::SNoteEntry entry = EntryOf(foreignPath, ours.size(), 50);
        entry.path = notedPath;
        entry.identity.bornNs = 0;
        if (headNoted) {
            entry.identity.headBytes = ours.size();
            entry.identity.headHash = Sha(ours);
        }
        return entry;
    };
    const struct {
        const char* name;
        const char* noted;   // the name the note gives
        const char* foreign; // where the foreign file is
        bool headNoted;
        std::string content;
        platform::ESeal outcome;
    } cases[] = {
        {"another name, head noted", "survey.dax", "other.dax", true, foreign,
         platform::ESeal::Gone},
        {"its name, head noted", "survey.dax", "survey.dax", true, foreign,
         platform::ESeal::Gone},
        {"another name, nothing synced", "survey.dax", "other.dax", false, torn,
         platform::ESeal::Gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.foreign;
        Write(path, c.content);
        platform::SNoteEntry entry = tookOver(dir + "/" + c.noted, path, c.headNoted);
        if (!c.headNoted)
            entry.durableBytes = entry.durableDatagrams = 0;
        const platform::SSealResult seal = Seal(entry);
        EXPECT_EQ(seal.outcome, c.outcome) << seal.reason;
        EXPECT_TRUE(Read(path) == c.content) << "untouched";
        EXPECT_FALSE(platform::Exists(path + ".torn"));
        EXPECT_FALSE(platform::Exists(path + ".sha256"));
        std::remove(path.c_str());
    }

    // A closed file owed its checksum file: the digest noted at close must be the file's.
    Write(dir + "/other.dax", foreign);
    platform::SNoteEntry closed = EntryOf(dir + "/other.dax", foreign.size(), 60);
    closed.identity.bornNs = 0;
    closed.closed = true;
    closed.digest = Sha(ours);
    platform::SSealResult seal = Seal(closed);
    EXPECT_EQ(seal.outcome, platform::ESeal::Kept) << seal.reason;
    EXPECT_FALSE(platform::Exists(dir + "/other.dax.sha256"));
    std::remove((dir + "/other.dax").c_str());

    // Another file under its name on the same file system, with the same first bytes (a sensor
    // that opens each stream with the same datagram): another file all the same.
    Write(dir + "/survey.dax", ours + Datagram(77, 300).substr(0, 20));
    platform::SNoteEntry gone = EntryOf(dir + "/survey.dax", ours.size(), 50);
    gone.identity.headBytes = 500;
    gone.identity.headHash = Sha(ours.substr(0, 500));
    gone.identity.inode += 1000000;
    seal = Seal(gone);
    EXPECT_EQ(seal.outcome, platform::ESeal::Gone) << seal.reason;
    EXPECT_FALSE(platform::Exists(dir + "/survey.dax.torn"));
    EXPECT_FALSE(platform::Exists(dir + "/survey.dax.sha256"));

    // Ours, on that file system: its first bytes confirm it, its torn end is cut.
    platform::SNoteEntry own = EntryOf(dir + "/survey.dax", ours.size(), 50);
    own.identity.bornNs = 0;
    own.identity.headBytes = ours.size();
    own.identity.headHash = Sha(ours);
    seal = Seal(own);
    ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_TRUE(Read(dir + "/survey.dax") == ours);
    EXPECT_EQ(ShaCheck(dir, "survey.dax.sha256"), 0);
}

// A planted note may name a device or a FIFO with a .dax name: the seal never opens it.
TEST(RecordSeal, NeverOpensWhatIsNoRegularFile) {
    TempRoot root;
    const std::string fifo = root.Path() + "/line.dax";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    platform::SNoteEntry entry;
    entry.path = fifo;
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    entry.identity.device = st.st_dev;
    entry.identity.inode = st.st_ino;
    entry.durableKnown = true;
    const platform::SSealResult seal = Seal(entry);
    EXPECT_NE(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    alignas(inotify_event) char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "opened";
    ::close(watch);
}

// A closed file owed its checksum file gets it from the digest noted at close, without a cut
// and without a message of an interrupted recording.
TEST(RecordSeal, AClosedFileOwedItsChecksumFileGetsItAsNoted) {
    TempRoot root;
    const std::string file = root.Path() + "/c.dax";
    const std::string content = Datagram(1, 100) + Lying(2, 100, 7);
    Write(file, content);
    platform::SNoteEntry entry = EntryOf(file, content.size(), 2);
    entry.closed = true;
    entry.digest = Sha(content);
    const platform::SSealResult seal = Seal(entry);
    EXPECT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_EQ(seal.cutBytes, 0u);
    EXPECT_EQ(Read(file), content);
    EXPECT_EQ(ShaCheck(root.Path(), "c.dax.sha256"), 0);
}

// A failed step is tried again without redoing what was done: the torn end is kept once.
TEST(RecordSeal, ARetryNeverRedoesFinishedWork) {
    TempRoot root;
    const std::string file = root.Path() + "/r.dax";
    const std::string whole = Datagram(1, 100);
    const std::string tail = Datagram(2, 100).substr(0, 50);
    Write(file, whole + tail);
    const platform::SNoteEntry entry = EntryOf(file, whole.size(), 1);
    // A directory where the checksum file goes: it cannot be written until that is gone.
    ASSERT_EQ(::mkdir((file + ".sha256").c_str(), 0755), 0);
    platform::SSealProgress progress;
    platform::SSealResult seal = platform::SealRecording(entry, true, progress);
    EXPECT_EQ(seal.outcome, platform::ESeal::Retry);
    EXPECT_NE(seal.error, 0);
    EXPECT_TRUE(progress.cut);
    EXPECT_EQ(Read(file), whole);
    ASSERT_EQ(::rmdir((file + ".sha256").c_str()), 0);
    seal = platform::SealRecording(entry, true, progress);
    EXPECT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_EQ(seal.cutBytes, tail.size());
    EXPECT_EQ(seal.cutPath, file + ".torn");
    EXPECT_EQ(Read(file + ".torn"), tail);
    EXPECT_FALSE(platform::Exists(file + ".torn.1")) << "kept once";
    EXPECT_EQ(ShaCheck(root.Path(), "r.dax.sha256"), 0);
}

TEST(RecordSeal, TailsChainOnlyWhenTheirLengthsLandOnTheEnd) {
    const std::string two = Datagram(1, 100) + Datagram(2, 50);
    const struct {
        std::string bytes;
        bool chains;
        uint64_t datagrams;
    } cases[] = {
        {"", true, 0},
        {two, true, 2},
        {two + "x", false, 0},
        {two.substr(0, 120), false, 0},
        {Lying(1, 100, 99) + Datagram(2, 50), false, 0},
        {Lying(1, 100, 7), false, 0}, // shorter than a header
        {std::string(16, '\0'), false, 0},
    };
    for (const auto& c : cases) {
        uint64_t datagrams = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(platform::ChainsToEnd(data, c.bytes.size(), &datagrams), c.chains);
        if (c.chains) {
            EXPECT_EQ(datagrams, c.datagrams);
        }
    }
}

TEST(RecordingNote, KeepsEachFilesIdentityBoundaryAndStateAndTheRecordingsOwnRecords) {
    TempRoot root;
    const std::string note = platform::RecordingNotePath("DAXLogger");
    EXPECT_EQ(note, root.Path() + "/c/temp/DAXLogger.recording");
    platform::SRecordingNote read;
    EXPECT_EQ(platform::ReadRecordingNote(note, read), ENOENT);
    platform::SRecordingNote written;
    written.parameters = {{"directory", "C:\\ormdata\\dax"}, {"interval", "30"}};
    platform::SNoteEntry open;
    open.path = "/srv/d\\x/b\nc.dax";
    open.identity = {2049, 1234, 1700000000123456789, 512, std::string(64, 'a')};
    open.durableKnown = true;
    open.durableBytes = 51200;
    open.durableDatagrams = 100;
    open.extra = {{"future", "kept as it is"}};
    platform::SNoteEntry closed;
    closed.path = "/srv/dax/a.dax";
    closed.identity = {2049, 99, 0, 0, ""};
    closed.closed = true;
    closed.durableKnown = true;
    closed.durableBytes = 300;
    closed.durableDatagrams = 3;
    closed.digest = std::string(64, 'b');
    closed.parent = {2049, 12, 0, 0, ""};
    written.files = {open, closed};
    const std::string text = platform::FormatRecordingNote(written);
    EXPECT_EQ(text, "DAXLogger recording note 2\n"
                    "directory C:\\\\ormdata\\\\dax\n"
                    "interval 30\n"
                    "file /srv/d\\\\x/b\\nc.dax\n"
                    "device 2049\n"
                    "inode 1234\n"
                    "born 1700000000123456789\n"
                    "head 512 " + std::string(64, 'a') + "\n"
                    "state open\n"
                    "durable 51200 100\n"
                    "future kept as it is\n"
                    "file /srv/dax/a.dax\n"
                    "device 2049\n"
                    "inode 99\n"
                    "state closed\n"
                    "durable 300 3\n"
                    "digest " + std::string(64, 'b') + "\n"
                    "parent 2049 12 0\n"
                    "end\n");
    ASSERT_EQ(platform::WriteRecordingNote(note, written), 0);
    ASSERT_EQ(platform::ReadRecordingNote(note, read), 0);
    EXPECT_EQ(platform::FormatRecordingNote(read), text);
    EXPECT_EQ(read.files[0].path, open.path);
    EXPECT_EQ(read.files[0].identity.bornNs, open.identity.bornNs);
    EXPECT_TRUE(read.files[1].closed);
    EXPECT_EQ(read.files[1].parent.inode, 12u);

    // Not whole: cut while written, or not a note of ours.
    for (const std::string& bad :
         std::vector<std::string>{text.substr(0, text.size() - 4), text.substr(0, text.size() - 1),
          std::string("DAXLogger recording note 3\nend\n"), text + "file x\n",
          std::string("DAXLogger recording note 2\nfile x\ninode x\nend\n")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(platform::ParseRecordingNote(bad, read));
    }
    // The first format: paths only, no identity.
    ASSERT_TRUE(platform::ParseRecordingNote("# comment\n/srv/dax/a.dax\n\\# x.dax\n", read));
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[1].path, "# x.dax");
    EXPECT_EQ(read.files[0].identity.inode, 0u);

    ASSERT_EQ(platform::WriteRecordingNote(note, platform::SRecordingNote()), 0);
    EXPECT_EQ(::access(note.c_str(), F_OK), -1);
    EXPECT_EQ(platform::WriteRecordingNote(note, platform::SRecordingNote()), 0) << "none is none";
}

// The syncer follows a file by its own descriptor: the writer closes its own at will.
TEST(PeriodicSync, SyncsTheDirectoryAtOnceAndTheDataOnlyAfterWrites) {
    TempRoot root;
    platform::PeriodicSync syncer(std::chrono::milliseconds(20));
    std::mutex lock;
    std::vector<std::pair<uint64_t, uint64_t>> durable; // bytes, records
    syncer.SetDurable([&](int, uint64_t bytes, uint64_t records) {
        std::lock_guard<std::mutex> guard(lock);
        durable.emplace_back(bytes, records);
    });
    platform::RecordFile file;
    ASSERT_EQ(file.CreateExclusive(root.Path() + "/s.dax"), 0);
    ASSERT_EQ(syncer.Follow(file.Descriptor(), root.Path() + "/s.dax"), 0);
    auto waitFor = [&syncer](auto done) {
        for (int i = 0; i < 500 && !done(syncer.Figures()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done(syncer.Figures());
    };
    EXPECT_TRUE(waitFor([](const auto& f) { return f.directorySyncs == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(syncer.Figures().dataSyncs, 0u) << "nothing written, nothing synced";
    ASSERT_EQ(file.Append("abc", 3), 0);
    syncer.Wrote(file.Length());
    ASSERT_EQ(file.Append("defg", 4), 0);
    syncer.Wrote(file.Length());
    EXPECT_TRUE(waitFor([](const auto& f) { return f.dataSyncs == 1; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(durable.size(), 1u);
        EXPECT_EQ(durable[0], std::make_pair(uint64_t(7), uint64_t(2)));
    }
    EXPECT_EQ(file.Close(), 0);
    syncer.Drop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto figures = syncer.Figures();
    EXPECT_EQ(figures.dataSyncs, 1u);
    EXPECT_EQ(figures.failures, 0u);
}

// A file's first record, written before the syncer has even looked at the file, is synced like
// every other; the counts start again with each file.
TEST(PeriodicSync, TheFirstRecordOfEachFileIsSyncedWithinThePeriod) {
    TempRoot root;
    platform::PeriodicSync syncer(std::chrono::milliseconds(50));
    std::mutex lock;
    std::vector<std::pair<uint64_t, uint64_t>> durable;
    syncer.SetDurable([&](int, uint64_t bytes, uint64_t records) {
        std::lock_guard<std::mutex> guard(lock);
        durable.emplace_back(bytes, records);
    });
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE(n);
        platform::RecordFile file;
        const std::string path = root.Path() + "/f" + std::to_string(n) + ".dax";
        ASSERT_EQ(file.CreateExclusive(path), 0);
        ASSERT_EQ(syncer.Follow(file.Descriptor(), path), 0);
        ASSERT_EQ(file.Append("first", 5), 0); // at once, before the syncer's thread runs
        syncer.Wrote(file.Length());
        const uint64_t before = syncer.Figures().dataSyncs;
        for (int i = 0; i < 500 && syncer.Figures().dataSyncs == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(syncer.Figures().dataSyncs, before + 1);
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_FALSE(durable.empty());
        EXPECT_EQ(durable.back(), std::make_pair(uint64_t(5), uint64_t(1)));
    }
}

// On a full disk the moved file's checksum file cannot be rewritten: the old one moves as it is
// (its hash durable under the new name) and the hash comes back to be written later.
TEST(SidecarMove, OnAFullDiskTheOldChecksumFileMovesAsItIs) {
    TempRoot root;
    const std::string dir = root.Path() + "/small";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    Write(dir + "/f.dax", "data");
    ASSERT_EQ(platform::WriteSidecar(dir + "/f.dax", Sha("data")), 0);
    {
        std::ofstream fill(dir + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill; ++i)
            fill << block;
    }
    ASSERT_EQ(std::rename((dir + "/f.dax").c_str(), (dir + "/f_1.dax").c_str()), 0);
    std::string digest;
    EXPECT_EQ(platform::MoveSidecar(dir + "/f.dax", dir + "/f_1.dax", &digest), ENOSPC);
    EXPECT_EQ(digest, Sha("data"));
    EXPECT_EQ(::access((dir + "/f.dax.sha256").c_str(), F_OK), -1);
    std::string hex, name;
    EXPECT_EQ(platform::ReadSidecar(dir + "/f_1.dax", hex, name), 0);
    EXPECT_EQ(hex, Sha("data"));
    std::remove((dir + "/fill").c_str());
    EXPECT_EQ(platform::WriteSidecar(dir + "/f_1.dax", digest), 0);
    EXPECT_EQ(ShaCheck(dir, "f_1.dax.sha256"), 0);
    ::umount2(dir.c_str(), MNT_DETACH);
}

} // namespace
