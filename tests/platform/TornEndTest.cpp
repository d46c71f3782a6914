// The torn end a seal keeps: only whole under its name, never taking the room the recording
// needs, and named after the file it belongs to wherever that file is now.
#include "platform/TornEnd.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/RecordFile.h"
#include "platform/RecordSeal.h"
#include "platform/RecordingNote.h"

#include "RecordBytes.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace recordbytes;

// A torn end that cannot fit beside the recording's reserve leaves the file whole and takes no
// byte of the disk; once there is room (here: a smaller reserve) the same seal goes on.
TEST(TornEnd, ATornEndThatDoesNotFitBesideTheReserveLeavesTheFileWholeAndTakesNothing) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string file = dir + "/big.dax";
    const std::string whole = Datagram(1, 1000) + Datagram(2, 1000);
    const std::string tail = Datagram(3, 1000).substr(0, 700);
    Write(file, whole + tail);
    const platform::SNoteEntry entry = EntryOf(file, whole.size(), 2);
    uint64_t available = 0;
    ASSERT_EQ(platform::AvailableBytes(dir, &available, false), 0);
    const uint64_t reserve = available + (1ull << 30); // more than the disk has

    platform::SSealProgress progress;
    platform::SSealResult seal = platform::SealRecording(entry, true, progress, reserve);
    ASSERT_EQ(seal.outcome, platform::ESeal::NoRoom) << seal.reason;
    EXPECT_EQ(seal.cutBytes, tail.size());
    EXPECT_GE(seal.neededBytes, reserve + tail.size());
    EXPECT_NE(seal.reason.find("does not fit"), std::string::npos) << seal.reason;
    EXPECT_TRUE(Read(file) == whole + tail) << "left whole";
    EXPECT_FALSE(platform::Exists(file + ".torn"));
    EXPECT_FALSE(platform::Exists(platform::TornTemporaryPath(file)));
    EXPECT_FALSE(platform::Exists(file + ".sha256"));

    seal = platform::SealRecording(entry, true, progress, 0);
    ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_TRUE(Read(file) == whole);
    EXPECT_TRUE(Read(file + ".torn") == tail);
}

// A kill during the copy leaves a hidden partial temporary, never a "<file>.torn"; a kill after
// the name was given but before the cut leaves a whole torn end, which the next attempt takes
// as its own instead of keeping the tail twice.
TEST(TornEnd, WhatAKillLeftIsNeitherTakenForATornEndNorKeptTwice) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string whole = Datagram(1, 500) + Datagram(2, 500);
    const std::string tail = Datagram(3, 500).substr(0, 321);
    const struct {
        const char* name;
        const char* leftTemporary; // a partial copy under the temporary name, or null
        bool leftNamed;            // "<file>.torn" already holds the tail
    } cases[] = {
        {"killed during the copy", "partial", false},
        {"killed between the name and the cut", nullptr, true},
        {"both", "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/k.dax";
        Write(file, whole + tail);
        if (c.leftTemporary)
            Write(platform::TornTemporaryPath(file), c.leftTemporary);
        if (c.leftNamed)
            Write(file + ".torn", tail);
        platform::SSealProgress progress;
        const platform::SSealResult seal =
            platform::SealRecording(EntryOf(file, whole.size(), 2), true, progress);
        ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
        EXPECT_EQ(seal.cutPath, file + ".torn");
        EXPECT_TRUE(Read(file) == whole);
        EXPECT_TRUE(Read(file + ".torn") == tail);
        EXPECT_FALSE(platform::Exists(file + ".torn.1")) << "kept once";
        EXPECT_FALSE(platform::Exists(platform::TornTemporaryPath(file)));
        for (const char* name : {"/k.dax", "/k.dax.torn", "/k.dax.sha256"})
            std::remove((dir + name).c_str());
    }
}

// Moved aside while its torn end was copied (a fixed file name: the new recording's file takes
// the name): the torn end goes under the name of the file it belongs to.
TEST(TornEnd, ATornEndIsNamedAfterItsFileWhereverItWasMovedMeanwhile) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string file = dir + "/survey.dax", aside = dir + "/survey_261214_070000.dax";
    const std::string whole = Datagram(1, 400), tail = Datagram(2, 400).substr(0, 99);
    Write(file, whole + tail);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(std::rename(file.c_str(), aside.c_str()), 0);
    Write(file, Datagram(9, 300)); // the new recording's file under the name
    std::string path = file, kept;
    platform::STornRoom room;
    ASSERT_EQ(platform::KeepTornEnd(fd, whole.size(), whole.size() + tail.size(), 0, path, kept,
                                    room, nullptr),
              0);
    ::close(fd);
    EXPECT_EQ(path, aside);
    EXPECT_EQ(kept, aside + ".torn");
    EXPECT_TRUE(Read(aside + ".torn") == tail);
    EXPECT_FALSE(platform::Exists(file + ".torn")) << "not beside the new file";
}

// A kill between the torn end's name and the cut left it whole beside the file: the next attempt
// takes it as it is, so it asks no room for a second copy and finishes on a nearly full disk.
TEST(TornEnd, AWholeTornEndAlreadyKeptNeedsNoRoomAndNoSecondCopy) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string file = dir + "/w.dax";
    const std::string whole = Datagram(1, 600) + Datagram(2, 600);
    const std::string tail = Datagram(3, 600).substr(0, 444);
    Write(file, whole + tail);
    Write(file + ".torn", tail);
    uint64_t available = 0;
    ASSERT_EQ(platform::AvailableBytes(dir, &available, false), 0);
    platform::SSealProgress progress;
    const platform::SSealResult seal = platform::SealRecording(
        EntryOf(file, whole.size(), 2), true, progress, available + (1ull << 30));
    ASSERT_EQ(seal.outcome, platform::ESeal::Sealed) << seal.reason;
    EXPECT_EQ(seal.cutPath, file + ".torn");
    EXPECT_TRUE(Read(file) == whole);
    EXPECT_TRUE(Read(file + ".torn") == tail);
    EXPECT_FALSE(platform::Exists(file + ".torn.1"));
}

// The hidden names in a directory (a temporary left behind shows there).
std::vector<std::string> Hidden(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] == '.' && std::string(e->d_name) != "." &&
                std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A named temporary a kill left (where the file system has no unnamed files) goes at the next
// attempt, even when its file is gone meanwhile; one another seal holds locked is left to it.
TEST(TornEnd, AStaleTemporaryGoesWhateverComesOfItsFileAndALockedOneStays) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string file = dir + "/t.dax";
    Write(file, Datagram(1, 300) + Datagram(2, 300).substr(0, 10));
    const platform::SNoteEntry entry = EntryOf(file, 300, 1);
    ASSERT_EQ(::mkdir((dir + "/elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(std::rename(file.c_str(), (dir + "/elsewhere/t.dax").c_str()), 0);
    const std::string temporary = platform::TornTemporaryPath(file);

    Write(temporary, std::string(4096, 'p'));
    const int writing = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(platform::LockForSeal(writing), 0); // another seal's copy under way
    platform::SSealProgress progress;
    platform::SSealResult seal = platform::SealRecording(entry, true, progress);
    EXPECT_EQ(seal.outcome, platform::ESeal::Gone) << seal.reason;
    EXPECT_TRUE(platform::Exists(temporary)) << "another seal's copy is its own";
    ::close(writing);

    seal = platform::SealRecording(entry, true, progress);
    EXPECT_EQ(seal.outcome, platform::ESeal::Gone) << seal.reason;
    EXPECT_TRUE(Hidden(dir).empty()) << Hidden(dir).front();
}

// While a seal works on a file it holds the lock a writing logger holds: another seal (another
// logger's note naming the file) and daxctl verify find it busy. A hard link made while the torn
// end is copied is found before the cut: the file is left whole and its end is not kept twice.
TEST(TornEnd, ASealHoldsTheFileForItsWholeWorkAndCutsNoFileLinkedMeanwhile) {
    TempRoot root;
    const std::string dir = root.Path();
    const std::string file = dir + "/l.dax", link = dir + "/snapshot.dax";
    std::string whole = Datagram(1, 8000);
    const std::string tail = [] {
        std::string t;
        for (uint32_t i = 0; i < 8192; ++i) // 64 MiB that do not chain to the end
            t += Datagram(i, 8192);
        return t + Datagram(1, 8192).substr(0, 3000);
    }();
    Write(file, whole + tail);
    const platform::SNoteEntry entry = EntryOf(file, whole.size(), 1);

    std::atomic<bool> done{false}, sawLock{false}, linked{false};
    platform::SSealResult other;
    std::thread watcher([&] {
        while (!done) {
            if (!platform::IsBeingWritten(file))
                continue;
            sawLock = true;
            platform::SSealProgress second;
            other = platform::SealRecording(entry, true, second);
            linked = ::link(file.c_str(), link.c_str()) == 0;
            return;
        }
    });
    platform::SSealProgress progress;
    const platform::SSealResult seal = platform::SealRecording(entry, false, progress);
    done = true;
    watcher.join();
    ASSERT_TRUE(sawLock) << "the file was never held while sealed";
    ASSERT_TRUE(linked);
    EXPECT_EQ(other.outcome, platform::ESeal::Kept) << other.reason;
    EXPECT_NE(other.reason.find("another seal works on it"), std::string::npos) << other.reason;
    EXPECT_EQ(seal.outcome, platform::ESeal::Kept) << seal.reason;
    EXPECT_NE(seal.reason.find("hard links"), std::string::npos) << seal.reason;
    EXPECT_TRUE(Read(link).size() == whole.size() + tail.size()) << "the linked file was cut";
    EXPECT_FALSE(platform::Exists(file + ".torn")) << "its end kept twice";
    EXPECT_TRUE(Hidden(dir).empty());
}

} // namespace
