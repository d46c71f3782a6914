// A log disk that stalls and commands sent amid the datagrams: nothing lost within the queue's
// limit, and every start and stop taking effect exactly where it was sent.

#include "Feeder.h"
#include "ReliabilityFixture.h"
#include "bench/StallDisk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

constexpr std::size_t kDatagramBytes = 1400;

// The sequence numbers recorded in every .dax file of dir.
std::set<uint32_t> Recorded(const std::string& dir) {
    std::set<uint32_t> numbers;
    for (const std::string& name : ListFiles(dir)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dax") != 0)
            continue;
        for (uint32_t n : feed::RecordedSequences(ReadFile(dir + "/" + name)))
            numbers.insert(n);
    }
    return numbers;
}

class StallAndOrderTest : public ReliabilityTest {
  protected:
    void TearDown() override {
        m_disk.reset();
        ReliabilityTest::TearDown();
    }

    // The log directory on an ext4 file system of its own (a loop-mounted image, in a mount
    // namespace of the test's own), which the test can freeze; false with the reason where the
    // machine does not allow it.
    bool OwnFileSystem(std::string* why) {
        if (geteuid() != 0) {
            *why = "needs root for a loop mount and fsfreeze";
            return false;
        }
        if (!PrivateMounts(why))
            return false;
        m_disk = std::make_unique<bench::CStallDisk>(suite.Root(), 600, logDir);
        *why = m_disk->Why();
        return m_disk->Ok();
    }
    void Freeze() { m_disk->Freeze(); }
    void Thaw() { m_disk->Thaw(); }

    // Sends datagrams from..to-1 of 1,400 bytes, at rate per second.
    void Send(uint32_t from, uint32_t to, double rate) {
        Feeder feed(dataPort, rate, to - from, from, kDatagramBytes, kDatagramBytes);
        ASSERT_EQ(feed.Join(), to - from);
    }

    std::unique_ptr<bench::CStallDisk> m_disk; // the log directory's file system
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
    ASSERT_FALSE(m_disk->Frozen()) << "the file system could not be thawed";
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
    ASSERT_TRUE(m_disk->Frozen());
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
