// A log disk that stalls and commands sent amid the datagrams: nothing lost within the queue's
// limit, and every start and stop taking effect exactly where it was sent.

#include "Feeder.h"
#include "ReliabilityFixture.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

constexpr std::size_t kDatagramBytes = 1400;

// Runs a command of the system; true when it exited 0.
bool RunCommand(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sequence numbers recorded in every .dax file of dir.
std::set<uint32_t> Recorded(const std::string& dir) {
    std::set<uint32_t> numbers;
    for (const std::string& name : ListFiles(dir)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dax") != 0)
            continue;
        const std::string bytes = ReadFile(dir + "/" + name);
        for (std::size_t at = 0; at + 12 <= bytes.size();) {
            uint32_t length = 0, sequence = 0;
            std::memcpy(&length, bytes.data() + at, 4);
            std::memcpy(&sequence, bytes.data() + at + 8, 4);
            numbers.insert(sequence);
            if (length < 12)
                break;
            at += length;
        }
    }
    return numbers;
}

class StallAndOrderTest : public ReliabilityTest {
  protected:
    void TearDown() override {
        if (m_frozen)
            Thaw();
        if (!m_mounted.empty())
            umount2(m_mounted.c_str(), MNT_DETACH);
        ReliabilityTest::TearDown();
    }

    // The log directory on an ext4 file system of its own (a loop-mounted image), which the test
    // can freeze; false with the reason where the machine does not allow it.
    bool OwnFileSystem(std::string* why) {
        if (geteuid() != 0) {
            *why = "needs root for a loop mount and fsfreeze";
            return false;
        }
        if (!PrivateMounts(why))
            return false;
        const std::string image = suite.Root() + "/disk.img";
        if (!RunCommand("truncate -s 600M " + image) || !RunCommand("mkfs.ext4 -q -F " + image) ||
            !RunCommand("mount -o loop " + image + " " + logDir)) {
            *why = "cannot make and loop-mount an ext4 image (mkfs.ext4, loop devices)";
            return false;
        }
        m_mounted = logDir;
        return true;
    }
    void Freeze() { m_frozen = RunCommand("fsfreeze -f " + logDir); }
    void Thaw() {
        if (RunCommand("fsfreeze -u " + logDir))
            m_frozen = false;
    }

    // Sends datagrams from..to-1 of 1,400 bytes, at rate per second.
    void Send(uint32_t from, uint32_t to, double rate) {
        Feeder feed(dataPort, rate, to - from, from, kDatagramBytes, kDatagramBytes);
        ASSERT_EQ(feed.Join(), to - from);
    }

    std::string m_mounted; // mount point of the image
    bool m_frozen = false; // the image is frozen now
};

// While writes stall for seconds, datagrams wait in the queue's memory, not in the socket's
// buffer: none is lost, the order is kept.
TEST_F(StallAndOrderTest, AFrozenLogDiskLosesNothingWithinTheQueueLimit) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    auto p = Start();
    StartLogging(logDir, "stall.dax");
    constexpr uint32_t kCount = 60000;
    constexpr double kRate = 20000; // 2 s of it is more than the socket's buffer holds
    std::thread freezer([this] {
        std::this_thread::sleep_for(500ms);
        Freeze();
        std::this_thread::sleep_for(2s);
        Thaw();
    });
    Send(0, kCount, kRate);
    freezer.join();
    ASSERT_FALSE(m_frozen) << "the file system could not be thawed";
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == kCount; }, 60s))
        << Recorded(logDir).size() << "\n"
        << p->Stderr();
    Quit(*p);
    const feed::SVerifyReport report = VerifyDir(logDir, kCount);
    EXPECT_TRUE(report.Clean()) << "missing " << report.missing << ", out of order "
                                << report.outOfOrder;
    EXPECT_NE(p->Stderr().find("lost in this run: kernel 0, queue 0, write 0"), std::string::npos)
        << p->Stderr();
}

// A stop sent after datagrams while the disk stalls takes effect after them: all are written.
TEST_F(StallAndOrderTest, AStopSentDuringAStallComesAfterTheDatagramsSentBeforeIt) {
    std::string why;
    if (!OwnFileSystem(&why))
        GTEST_SKIP() << why;
    auto p = Start();
    StartLogging(logDir, "stop.dax");
    Send(0, 10, 1000); // the file is open
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == 10; }, 20s)) << p->Stderr();
    Freeze();
    ASSERT_TRUE(m_frozen);
    Send(10, 10000, 20000);
    Command("$VTORM,181,\n\r");
    std::this_thread::sleep_for(1s);
    Thaw();
    EXPECT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == 10000; }, 30s));
    Quit(*p);
    EXPECT_EQ(Recorded(logDir).size(), 10000u);
    EXPECT_TRUE(VerifyDir(logDir, 10000).Clean());
}

// Starts and stops interleaved with a fast stream: a datagram is recorded exactly when it was
// sent while logging was on.
TEST_F(StallAndOrderTest, StartsAndStopsAmongDatagramsTakeEffectExactlyWhereSent) {
    auto p = Start();
    std::set<uint32_t> expected;
    uint32_t next = 0;
    for (int round = 0; round < 6; ++round) {
        const bool on = round % 2 == 0;
        if (on)
            StartLogging(logDir, "order_" + std::to_string(round) + ".dax");
        else
            Command("$VTORM,181,\n\r");
        for (int i = 0; i < 300; ++i, ++next) {
            std::string d;
            feed::MakeDatagram(next, 200, d);
            ASSERT_TRUE(SendUdp(dataPort, d));
            if (on)
                expected.insert(next);
        }
    }
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() >= expected.size(); }, 30s))
        << Recorded(logDir).size() << "\n"
        << p->Stderr();
    std::this_thread::sleep_for(500ms); // anything recorded that should not be shows by now
    Quit(*p);
    EXPECT_EQ(Recorded(logDir), expected);
    EXPECT_NE(p->Stderr().find("lost in this run: kernel 0, queue 0, write 0"), std::string::npos)
        << p->Stderr();
}

} // namespace
} // namespace reliability
