// What the seal refuses and what it never takes for "gone": one decision, the seal's and the
// one daxctl verify asks; a file it cannot open now is tried again.
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/PeriodicSync.h"
#include "platform/RecordFile.h"
#include "platform/RecordSeal.h"
#include "platform/RecordingNote.h"

#include "RecordBytes.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace recordbytes;

// Each case: a file the note names by its true identity, then one change an operator, a backup
// or a planted note makes. The seal leaves it whole exactly when the shared decision says why,
// and says the same why; a file the seal takes is sealed.
TEST(SealRefusal, TheSealAndItsSharedDecisionAgreeAndNeverCutALinkedOrForeignFile) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string whole = Datagram(1, 300) + Datagram(2, 300);
    const std::string torn = whole + Datagram(3, 300).substr(0, 77);
    std::string sqlite = "SQLite format 3";
    sqlite.push_back('\0');
    sqlite += std::string(4096 - sqlite.size(), 'd');
    const struct {
        const char* name;
        std::string content;
        uint64_t durable;
        const char* change; // "link": a second name; "bak": renamed to .bak; "short": cut below
        const char* reason; // part of the refusal, or null: sealed
    } cases[] = {
        {"a cut recording", torn, whole.size(), "", nullptr},
        {"a hard link (a backup's snapshot)", torn, whole.size(), "link", "hard links"},
        {"a foreign file under a .dax name", sqlite + "tail", 4096, "", "no datagram"},
        {"renamed to .bak", torn, whole.size(), "bak", "not a .dax file"},
        {"cut below its durable length", torn, whole.size(), "short", "fewer than"},
        // A durable length the logger never noted: a cut there splits a datagram.
        {"durable length inside a datagram", torn, whole.size() + 7, "", "no datagram begins"},
        {"durable length short of a datagram's end", torn, whole.size() - 5, "",
         "no datagram begins"},
        {"durable length of 3 bytes", torn, 3, "", "no datagram begins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/survey.dax";
        Write(path, c.content);
        const platform::SNoteEntry entry = EntryOf(path, c.durable, 2);
        const std::string change = c.change;
        if (change == "link") {
            ASSERT_EQ(::link(path.c_str(), (dir + "/snapshot.dax").c_str()), 0);
        }
        if (change == "bak") {
            ASSERT_EQ(std::rename(path.c_str(), (path + ".bak").c_str()), 0);
            path += ".bak";
        }
        if (change == "short") {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.durable - 100)), 0);
        }
        const std::string before = Read(path);

        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string refusal = platform::SealRefusal(entry, fd, path);
        ::close(fd);
        platform::SSealProgress progress;
        const platform::SSealResult seal = platform::SealRecording(entry, true, progress);
        if (!c.reason) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
            EXPECT_TRUE(Read(path) == whole);
        } else {
            EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
            EXPECT_EQ(seal.outcome, platform::ESeal::Kept) << seal.reason;
            EXPECT_EQ(seal.reason, refusal);
            EXPECT_TRUE(Read(path) == before) << "never cut";
            EXPECT_FALSE(platform::Exists(path + ".torn"));
            EXPECT_FALSE(platform::Exists(path + ".sha256"));
        }
        for (const char* name : {"/survey.dax", "/survey.dax.bak", "/snapshot.dax",
                                 "/survey.dax.torn", "/survey.dax.sha256"})
            std::remove((dir + name).c_str());
    }
}

// A closed file found by its inode alone (no birth times, nothing hashed of its first bytes) is
// the one the note closed only when its digest is the one noted: verify promises no seal of
// another, and the seal writes no checksum file for it.
TEST(SealRefusal, AClosedFileKnownByItsInodeAloneMustHaveTheDigestNoted) {
    TempRoot root;
    const std::string file = root.Path() + "/closed.dax";
    const std::string content = Datagram(1, 256) + Datagram(2, 256);
    Write(file, content);
    for (const bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "the digest noted" : "another digest");
        platform::SNoteEntry entry = EntryOf(file, content.size(), 2);
        entry.identity.bornNs = 0;
        entry.identity.headBytes = 0;
        entry.closed = true;
        entry.digest = ours ? Sha(content) : Sha("another recording");
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(platform::SealTakes(entry, fd, true));
        const std::string refusal = platform::SealRefusal(entry, fd, file);
        ::close(fd);
        platform::SSealProgress progress;
        const platform::SSealResult seal = platform::SealRecording(entry, true, progress);
        if (ours) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
        } else {
            EXPECT_EQ(refusal, "it is not the file closed with the digest noted");
            EXPECT_EQ(seal.outcome, platform::ESeal::Kept) << seal.reason;
            EXPECT_EQ(seal.reason, refusal);
        }
        EXPECT_EQ(platform::Exists(file + ".sha256"), ours);
        std::remove((file + ".sha256").c_str());
    }
}

// A disk made anew on the same device and the file copied back: its directory is another, its
// inode another; all the first bytes the note hashed say it is the same file, and the seal and
// verify take it. Fewer first bytes (a file cut within its first moments) take nothing there.
TEST(SealRefusal, AFileCopiedBackIntoADirectoryMadeAnewIsKnownByItsFirstBytes) {
    TempRoot root;
    const std::string dir = root.Path() + "/survey", file = dir + "/cut.dax";
    std::string whole;
    for (uint32_t i = 0; i < 100; ++i) // more than the first bytes hashed
        whole += Datagram(i, 1000);
    const std::string tail = Datagram(100, 1000).substr(0, 300);
    int round = 0;
    for (const uint64_t headBytes : {platform::kHeadBytes, uint64_t(500)}) {
        SCOPED_TRACE(headBytes);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        Write(file, whole + tail);
        platform::SNoteEntry entry = EntryOf(file, whole.size(), 100);
        entry.identity.headBytes = headBytes;
        entry.identity.headHash = Sha(whole.substr(0, headBytes));
        ASSERT_EQ(platform::DirectoryIdentity(dir, entry.parent), 0);
        // The old one kept aside, so that no inode number comes back.
        const std::string old = dir + ".old" + std::to_string(++round);
        ASSERT_EQ(std::rename(dir.c_str(), old.c_str()), 0);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        Write(file, whole + tail);

        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const bool takes = platform::SealTakes(entry, fd, true);
        ::close(fd);
        platform::SSealProgress progress;
        const platform::SSealResult seal = platform::SealRecording(entry, true, progress);
        if (headBytes == platform::kHeadBytes) {
            EXPECT_TRUE(takes);
            ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
            EXPECT_TRUE(Read(file) == whole);
            EXPECT_TRUE(Read(file + ".torn") == tail);
        } else {
            EXPECT_FALSE(takes);
            EXPECT_EQ(seal.outcome, platform::ESeal::Gone) << seal.reason;
            EXPECT_TRUE(Read(file) == whole + tail);
            EXPECT_FALSE(platform::Exists(file + ".sha256"));
        }
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}

// An open error other than "no such file" (here: no descriptor left) says nothing about the
// file: it is tried again, never forgotten as gone; once the error passes the file is sealed.
TEST(SealRefusal, AFileThatCannotBeOpenedNowIsTriedAgainNeverGone) {
    TempRoot root;
    const std::string file = root.Path() + "/busy.dax";
    const std::string whole = Datagram(1, 200), tail = Datagram(2, 200).substr(0, 50);
    Write(file, whole + tail);
    const platform::SNoteEntry entry = EntryOf(file, whole.size(), 1);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    const int exhausted = errno;
    // One left: its directory and its name can be looked at, the file cannot be opened.
    ASSERT_FALSE(held.empty());
    ::close(held.back());
    held.pop_back();
    platform::SSealProgress progress;
    platform::SSealResult seal = platform::SealRecording(entry, true, progress);
    for (const int fd : held)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(exhausted, EMFILE);
    EXPECT_EQ(seal.outcome, platform::ESeal::Retry) << seal.reason;
    EXPECT_NE(seal.reason.find("Too many open files"), std::string::npos) << seal.reason;
    EXPECT_TRUE(Read(file) == whole + tail);

    seal = platform::SealRecording(entry, true, progress);
    ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_TRUE(Read(file) == whole);
}

} // namespace

// The syncer follows the file by a duplicate of the writer's descriptor, closed on its own thread
// at its own time (after a slow sync, say). A file the writer has closed is no running logger's
// any more, whatever the syncer still holds: the seal queued at once after the close (its
// checksum file failed, or the close did) takes it, and verify no longer says it is written.
TEST(SealRefusal, AFileTheWriterClosedIsSealedWhileTheSyncerStillHoldsItsCopy) {
    TempRoot root;
    const std::string file = root.Path() + "/closed.dax";
    const std::string content = Datagram(1, 100) + Datagram(2, 100);
    std::promise<void> holding, release; // outlive the syncer, whose thread waits on them
    std::shared_future<void> released = release.get_future().share();
    platform::PeriodicSync syncer(std::chrono::milliseconds(0));
    // The syncer's thread takes its copy, then waits here before the directory sync.
    syncer.SetNaming([&](int) {
        holding.set_value();
        released.wait();
    });
    struct SRelease { // a failed assertion must not leave the syncer held, nor its end
        std::promise<void>& release;
        ~SRelease() { release.set_value(); }
    } releaseAtEnd{release};
    platform::RecordFile writer;
    ASSERT_EQ(writer.CreateExclusive(file), 0);
    ASSERT_EQ(syncer.Follow(writer.Descriptor(), file), 0);
    holding.get_future().wait();
    ASSERT_EQ(writer.Append(content.data(), content.size()), 0);
    ASSERT_EQ(writer.Close(), 0);
    syncer.Drop(); // the copy in use is the syncer's to close, later

    EXPECT_FALSE(platform::IsBeingWritten(file));
    platform::SNoteEntry entry = EntryOf(file, content.size(), 2);
    entry.closed = true;
    entry.digest = Sha(content);
    platform::SSealProgress progress;
    const platform::SSealResult seal = platform::SealRecording(entry, true, progress);
    EXPECT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_TRUE(platform::Exists(file + ".sha256"));
    EXPECT_EQ(Read(file), content);
}
