// The datagram ring a start finds in its runtime directory, as the real process meets it: one
// that does not check (damaged, cut short, another user's, writable by others, a record that
// fails its check) is set aside with a warning and never trusted, and the logger records with a
// ring of its own; one made for another queue limit is made again at the new size.

#include "../support/LoggerTest.h"
#include "ipc/DatagramRing.h"
#include "ipc/RingLayout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RingProcessTest : public LoggerTest {
  public:
    std::string Ring() const { return RuntimeDirectoryFor(suite.Root()) + "/DAXLOGGER.ring"; }

    // A ring as a logger leaves it at its end: made, empty.
    void MakeRing() {
        auto p = Start({"-debug", "12"});
        Quit(*p);
        struct stat st {};
        ASSERT_EQ(::stat(Ring().c_str(), &st), 0) << "no ring at " << Ring();
    }

    // Writes bytes at offset of the ring file.
    void Poke(off_t offset, const void* bytes, std::size_t length) const {
        const int fd = ::open(Ring().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes, length, offset), ssize_t(length));
        ::close(fd);
    }

    // Starts the logger and records one datagram into a file of its own.
    void RecordsOne(LoggerProcess& p, const std::string& name) {
        StartLogging(logDir, name);
        const std::string d = DaxDatagram(1, 300);
        ASSERT_TRUE(SendUdp(dataPort, d));
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/" + name) == d; }, 20s))
            << p.Stderr();
    }
};

struct SHostileCase {
    const char* what;
    std::function<void(RingProcessTest&)> spoil; // makes the ring left behind hostile
    const char* reason;                          // part of the warning's reason
};

TEST_F(RingProcessTest, ARingThatDoesNotCheckIsSetAsideNeverTrustedNeverACrash) {
    const std::vector<SHostileCase> cases = {
        {"a torn header", [](RingProcessTest& t) { t.Poke(0, "DAXRUNG", 7); }, "not a ring"},
        {"the header damaged at random offsets",
         [](RingProcessTest& t) {
             std::mt19937 random(41);
             for (int i = 0; i < 8; ++i) {
                 const unsigned char byte = static_cast<unsigned char>(random());
                 t.Poke(off_t(offsetof(ring::SFixed, capacity) + random() % 56), &byte, 1);
             }
         },
         ""},
        {"cut short by a page",
         [](RingProcessTest& t) {
             struct stat st {};
             ASSERT_EQ(::stat(t.Ring().c_str(), &st), 0);
             ASSERT_EQ(::truncate(t.Ring().c_str(), st.st_size - 4096), 0);
         },
         "a size of"},
        {"a record before the head that fails its check",
         [](RingProcessTest& t) {
             const uint64_t head = 4096; // where no record was ever written
             t.Poke(off_t(offsetof(ring::SHeader, producer) + offsetof(ring::SProducer, head)),
                    &head, sizeof head);
         },
         "the record"},
        {"writable by others",
         [](RingProcessTest& t) { ASSERT_EQ(::chmod(t.Ring().c_str(), 0666), 0); },
         "others may write it"},
        {"another user's",
         [](RingProcessTest& t) {
             if (::geteuid() == 0)
                 ASSERT_EQ(::chown(t.Ring().c_str(), 65534, 65534), 0);
             else
                 ASSERT_EQ(::chmod(t.Ring().c_str(), 0606), 0); // refused all the same
         },
         ""},
    };
    int n = 0;
    for (const SHostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((Ring() + ".bad").c_str());
        ::unlink(Ring().c_str());
        ASSERT_NO_FATAL_FAILURE(MakeRing());
        ASSERT_NO_FATAL_FAILURE(c.spoil(*this));
        auto p = Start({"-debug", "12"});
        ASSERT_TRUE(p->WaitForStderr("is not trusted and was set aside as " + Ring() + ".bad", 20s))
            << p->Stderr();
        EXPECT_TRUE(Has(p->Stderr(), "Reason: " + std::string(c.reason))) << p->Stderr();
        struct stat st {};
        EXPECT_EQ(::stat((Ring() + ".bad").c_str(), &st), 0);
        EXPECT_FALSE(Has(p->Stderr(), "memory only")) << p->Stderr();
        ASSERT_NO_FATAL_FAILURE(RecordsOne(*p, "hostile" + std::to_string(++n) + ".dax"));
        Quit(*p);
        // The ring made instead is the logger's own and checks at the next start.
        auto again = Start({"-debug", "12"});
        EXPECT_FALSE(Has(again->Stderr(), "not trusted")) << again->Stderr();
        Quit(*again);
    }
}

TEST_F(RingProcessTest, AnEmptyRingOfAnotherSizeIsMadeAgainAtTheQueueLimitAskedFor) {
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 1);
    ASSERT_NO_FATAL_FAILURE(MakeRing());
    struct stat st {};
    ASSERT_EQ(::stat(Ring().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, ring::kHeaderBytes + (1 << 20));
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 3);
    auto p = Start({"-debug", "12"});
    EXPECT_FALSE(Has(p->Stderr(), "WARNING: The datagram queue")) << p->Stderr();
    ASSERT_NO_FATAL_FAILURE(RecordsOne(*p, "resized.dax"));
    Quit(*p);
    ASSERT_EQ(::stat(Ring().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, ring::kHeaderBytes + (3 << 20));
}

// Records a killed process left in the ring, planted as it would leave them, meet the resumed
// recording as they met the killed one: with its file open. A reset restarts the recording (into
// the database's directory) instead of ending a start that waits for data; a stop ends it
// without an empty file; datagrams before the stop go into the resumed recording, once.
TEST_F(RingProcessTest, WhatAKilledProcessLeftMeetsTheResumedRecordingWithItsFileOpen) {
    struct SLeftCase {
        const char* what;
        std::vector<std::string> left; // "d<n>": datagram n, else a command sentence
        std::size_t inLogDir;          // datagrams in the log directory after the next start
        bool toResetDir;               // those sent after the start go to the reset's directory
    };
    const std::vector<SLeftCase> cases = {
        {"a reset", {"$VTORM,6,\n\r"}, 10, true},
        {"a stop", {"$VTORM,181\n\r"}, 10, false},
        {"two datagrams and a stop", {"d10", "d11", "$VTORM,181\n\r"}, 12, false},
    };
    const std::string resetDir = suite.Root() + "/c/ormdata/common/dax";
    const std::string note = suite.Scratch() + "/DAXLOGGER.recording";
    auto count = [](const std::string& dir, std::size_t* files) {
        std::size_t datagrams = 0;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(dir, ignored)) {
            const std::string name = e.path().filename().string();
            if (Has(name, ".sha256") || Has(name, ".torn"))
                continue;
            ++*files;
            datagrams += std::size_t(e.file_size()) / 300;
        }
        return datagrams;
    };
    for (const SLeftCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& dir : {logDir, resetDir}) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            std::filesystem::create_directories(dir, ignored);
        }
        // A recording of ten datagrams, killed with its file open and nothing left in the ring.
        auto killed = Start({"-debug", "12"});
        StartLogging(logDir, "left.dax");
        for (uint32_t s = 0; s < 10; ++s)
            ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 300)));
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/left.dax").size() == 3000; }, 20s))
            << killed->Stderr();
        ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(note), "\nfile "); }, 10s));
        killed->Signal(SIGKILL);
        ASSERT_TRUE(killed->WaitExit(10s, nullptr));
        {
            // What it had taken and not handled yet.
            auto ring = CDatagramRing::OpenAt(Ring(), "DAXLOGGER", uint64_t{256} << 20, nullptr);
            ASSERT_TRUE(ring && ring->Lasting());
            ASSERT_NE(ring->Left().inode, 0u) << "its file was open";
            ring->Join(0, true, true);
            for (const std::string& r : c.left) {
                const std::string bytes =
                    r[0] == 'd' ? DaxDatagram(uint32_t(std::stoul(r.substr(1))), 300) : r;
                ASSERT_TRUE(ring->Append(r[0] == 'd' ? ring::kDatagram : ring::kCommand,
                                         reinterpret_cast<const unsigned char*>(bytes.data()),
                                         uint32_t(bytes.size()), 0));
            }
            ring->Publish();
        }
        auto p = Start({"-debug", "12"});
        ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
        EXPECT_TRUE(Has(p->Stderr(), "handled first")) << p->Stderr();
        ASSERT_TRUE(p->WaitForStderr(c.toResetDir ? "Job: JobRestartLog" : "Job: JobStop", 20s))
            << p->Stderr();
        for (uint32_t s = 20; s < 25; ++s)
            ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 300)));
        Quit(*p); // behind the five: they are handled before it
        std::size_t logFiles = 0, resetFiles = 0;
        EXPECT_EQ(count(logDir, &logFiles), c.inLogDir) << p->Stderr();
        EXPECT_EQ(count(resetDir, &resetFiles), c.toResetDir ? 5u : 0u) << p->Stderr();
        // The killed run's file, and the resumed one only where datagrams went into it.
        EXPECT_EQ(logFiles, c.inLogDir > 10 ? 2u : c.toResetDir ? 2u : 1u);
    }
}

} // namespace
