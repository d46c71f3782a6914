// Sealing a recording a cut left open, the note that names it, the sync by time, and a checksum
// file's move on a full disk.
#include "platform/RecordSeal.h"
#include "platform/ChecksumSidecar.h"
#include "platform/PeriodicSync.h"
#include "platform/RecordFile.h"
#include "platform/RecordingNote.h"
#include "platform/Sha256.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A datagram of the given size: its length, "#DAX", then bytes of its number.
std::string Datagram(uint32_t number, uint32_t size) {
    std::string d(size, static_cast<char>(number));
    std::memcpy(&d[0], &size, 4);
    std::memcpy(&d[4], "#DAX", 4);
    return d;
}

std::string Sha(const std::string& text) {
    platform::Sha256 sha;
    sha.Reset();
    sha.Update(text.data(), text.size());
    return sha.FinishHex();
}

int ShaCheck(const std::string& dir, const std::string& sidecar) {
    return std::system(
        ("cd '" + dir + "' && sha256sum --quiet -c '" + sidecar + "' >/dev/null 2>&1").c_str());
}

TEST(RecordSeal, CutsATornEndKeepsItBesideAndWritesTheChecksum) {
    TempRoot root;
    std::string whole;
    for (uint32_t i = 0; i < 6000; ++i) // past the reading window: 8.4 MB
        whole += Datagram(i, 1400);
    const std::string last = Datagram(7, 900);
    const struct {
        const char* name;
        std::string tail; // after the whole datagrams
    } cases[] = {
        {"whole", ""},
        {"torn", last.substr(0, 500)},
        {"header cut", last.substr(0, 6)},
        {"zeros", std::string(4096, '\0')},
        {"length past the end", last.substr(0, 8) + "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = root.Path() + "/f.dax";
        Write(file, whole + c.tail);
        const platform::SSealResult seal = platform::SealRecording(file, true);
        EXPECT_EQ(seal.error, 0);
        EXPECT_TRUE(seal.whole);
        EXPECT_EQ(seal.datagrams, 6000u);
        EXPECT_EQ(seal.bytes, whole.size());
        EXPECT_EQ(seal.cutBytes, c.tail.size());
        EXPECT_EQ(Read(file), whole);
        EXPECT_EQ(seal.digest, Sha(whole));
        EXPECT_TRUE(seal.sidecarWritten);
        EXPECT_EQ(ShaCheck(root.Path(), "f.dax.sha256"), 0);
        if (c.tail.empty()) {
            EXPECT_TRUE(seal.cutPath.empty());
        } else {
            EXPECT_EQ(seal.cutPath, file + ".torn");
            EXPECT_EQ(Read(file + ".torn"), c.tail) << "never discarded";
        }
        // Sealed once: nothing more to do the second time.
        const platform::SSealResult again = platform::SealRecording(file, true);
        EXPECT_TRUE(again.alreadySealed);
        EXPECT_EQ(again.cutBytes, 0u);
        std::remove((file + ".torn").c_str());
        std::remove((file + ".sha256").c_str());
    }
}

TEST(RecordSeal, EdgesOfTheFile) {
    TempRoot root;
    const std::string file = root.Path() + "/g.dax";
    EXPECT_EQ(platform::SealRecording(file, true).error, ENOENT);

    Write(file, "");
    platform::SSealResult seal = platform::SealRecording(file, true);
    EXPECT_EQ(seal.error, 0);
    EXPECT_EQ(seal.datagrams, 0u);
    EXPECT_EQ(ShaCheck(root.Path(), "g.dax.sha256"), 0);

    // Only a torn first datagram; an earlier seal's tail keeps its name.
    Write(file + ".torn", "earlier");
    Write(file, Datagram(1, 100).substr(0, 40));
    seal = platform::SealRecording(file, false);
    EXPECT_EQ(seal.error, 0);
    EXPECT_EQ(seal.datagrams, 0u);
    EXPECT_EQ(seal.cutPath, file + ".torn.1");
    EXPECT_EQ(Read(file + ".torn"), "earlier");
    EXPECT_EQ(Read(file), "");
    EXPECT_FALSE(seal.sidecarWritten) << "not wanted";
}

TEST(RecordingNote, NamesItsFilesWhateverTheirNamesAndGoesWhenEmpty) {
    TempRoot root;
    const std::string note = platform::RecordingNotePath("DAXLogger");
    EXPECT_EQ(note, root.Path() + "/c/temp/DAXLogger.recording");
    std::vector<std::string> files;
    EXPECT_EQ(platform::ReadRecordingNote(note, files), ENOENT);
    const std::vector<std::string> named = {"/srv/dax/a.dax", "/srv/d\\x/b\nc.dax",
                                            "# not a comment"};
    ASSERT_EQ(platform::WriteRecordingNote(note, named), 0);
    EXPECT_EQ(platform::ReadRecordingNote(note, files), 0);
    EXPECT_EQ(files, named);
    ASSERT_EQ(platform::WriteRecordingNote(note, {}), 0);
    EXPECT_EQ(::access(note.c_str(), F_OK), -1);
    EXPECT_EQ(platform::WriteRecordingNote(note, {}), 0) << "none is none";
}

// The syncer follows a file by its own descriptor: the writer closes its own at will.
TEST(PeriodicSync, SyncsTheDirectoryAtOnceAndTheDataOnlyAfterWrites) {
    TempRoot root;
    platform::PeriodicSync syncer(std::chrono::milliseconds(20));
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
    syncer.Wrote();
    EXPECT_EQ(file.Close(), 0);
    EXPECT_TRUE(waitFor([](const auto& f) { return f.dataSyncs == 1; }));
    syncer.Drop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto figures = syncer.Figures();
    EXPECT_EQ(figures.dataSyncs, 1u);
    EXPECT_EQ(figures.failures, 0u);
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
