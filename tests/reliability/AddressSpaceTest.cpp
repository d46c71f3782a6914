// The logger under an address-space limit (ulimit -v, LimitAS=): it records with the queue that
// fits and says so, or refuses to start; it never runs while admitting nothing.

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

// "Memory" in the name keeps it out of the sanitized runs, whose shadow memory needs far more
// address space than any of these limits.
class AddressSpaceMemoryTest : public ReliabilityTest {
  protected:
    std::unique_ptr<LoggerProcess> StartLimited(uint64_t bytes) {
        return std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{}, bytes);
    }
};

TEST_F(AddressSpaceMemoryTest, RecordsEveryDatagramWithTheQueueThatFits) {
    // A queue asked for that neither limit holds beside the program.
    suite.SetIntToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 4096);
    for (const uint64_t limitMiB : {1500, 512}) {
        SCOPED_TRACE(std::to_string(limitMiB) + " MiB of address space");
        const std::string dir = logDir + "/" + std::to_string(limitMiB);
        auto p = StartLimited(limitMiB << 20);
        ASSERT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 30s)) << p->Stderr();
        EXPECT_NE(p->Stderr().find("queue limited to "), std::string::npos) << p->Stderr();
        EXPECT_NE(p->Stderr().find("MiB (address space)"), std::string::npos) << p->Stderr();
        StartLogging(dir, "limited.dax");
        constexpr uint32_t kCount = 2000;
        Feeder feed(dataPort, 2000, kCount, 0, 1400, 1400);
        ASSERT_EQ(feed.Join(), kCount);
        EXPECT_TRUE(WaitUntil([&] { return VerifyDir(dir, kCount).Clean(); }, 20s)) << p->Stderr();
        Quit(*p);
    }
}

TEST_F(AddressSpaceMemoryTest, RefusesToStartWhenNotEvenTheLeastQueueFits) {
    // Room for the program and its libraries, not for the least queue's buffers beside them.
    constexpr uint64_t kTooSmallMiB = 160;
    auto p = StartLimited(uint64_t{kTooSmallMiB} << 20);
    int status = -1;
    ASSERT_TRUE(p->WaitExit(60s, &status)) << p->Stderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(p->Stderr().find("cannot reserve address space"), std::string::npos) << p->Stderr();
}

} // namespace
} // namespace reliability
