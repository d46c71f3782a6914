// Sentence 24 with more work right behind it, again and again, on the running controller: nothing
// of it may be torn down while its job or timer thread can still use it. Built and run under
// AddressSanitizer and ThreadSanitizer as well.

#include "../support/LoggerProcess.h"
#include "ControllerFixture.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/Time_Value.h>

#include <regex>

using namespace testsupport;
using namespace controllertest;
using namespace std::chrono_literals;

namespace {

class ShutdownRaceTest : public ControllerTest {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        control.reset(); // this test runs its own, with threads
    }
};

TEST_F(ShutdownRaceTest, WorkQueuedBehindSentence24NeverMeetsATornDownController) {
    // A rate monitor with a thread of its own, and timers that fire within the run.
    SetIntTokenForTest("RUNT_PARAM_DAX_EXPECTED_RATE", 1000);
    SetIntTokenForTest("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1);
    const std::string start = "$VTORM,180," + dir + ",race.dax,1\n\r";
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto* c = new CDAXControl("DAXLOGGER", 1, &trace, 31);
        auto put = [c](int32_t id, const std::string& data) {
            auto* signal = new CORMSignal(id, c, CORMSignal::CopyData(data.data(), data.size()),
                                          static_cast<int32_t>(data.size()));
            c->Input(signal, true);
        };
        c->Start(0);
        ASSERT_TRUE(c->InitError().empty()) << c->InitError();
        const uint16_t port = c->BoundDataPort();
        std::string seen;
        ASSERT_TRUE(WaitUntil(
            [&] {
                seen += trace.Take();
                return Has(seen, "Job: JobWaitLogging");
            },
            10s));
        put(sig::VTORM_180, start);
        put(sig::SNX_POSITION, DaxDatagram(0, 40));
        ASSERT_TRUE(WaitUntil(
            [&] {
                seen += trace.Take();
                return Has(seen, "Opened datagram log file");
            },
            10s))
            << seen;

        put(sig::VTORM_24, "$VTORM,24,\n\r");
        put(sig::VTORM_6, "$VTORM,6\n\r"); // its bytes must not leak
        put(sig::VTORM_180, start);
        for (uint32_t i = 1; i <= 20; ++i) {
            put(sig::SNX_POSITION, DaxDatagram(i, 40));
            SendUdp(port, DaxDatagram(100 + i, 40));
        }
        put(sig::VTORM_181, "");
        put(sig::VTORM_180, start);
        put(sig::SNX_POSITION, DaxDatagram(99, 40));

        ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(10);
        ASSERT_EQ(EndSemaphore().acquire(deadline), 0);
        delete c;
        seen += trace.Take();
        EXPECT_EQ(Count(seen, "Job: JobTerminate"), 1u);
        EXPECT_TRUE(Has(seen, "DAXLogger terminates.")) << seen;
        // Counted, under a name of their own: the 21 datagrams queued, and as many of the 20
        // sent as the receiver took before it stopped; the four commands.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(seen, m,
                                      std::regex("Arrived behind sentence 24 and not handled: "
                                                 "(\\d+) DAX datagrams, (\\d+) command")))
            << seen;
        EXPECT_GE(std::stoul(m[1]), 21u);
        EXPECT_LE(std::stoul(m[1]), 41u);
        EXPECT_EQ(std::stoul(m[2]), 4u);
        // None of it is a loss.
        EXPECT_TRUE(Has(seen, "lost in this run: kernel 0, queue 0, write 0.")) << seen;
        ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}

// A termination signal takes no more datagrams off the data socket, whatever port the jobs still
// queued before its end move it to: a receiver started afterwards would take datagrams that its
// end never writes, instead of leaving them in the socket for the next start.
TEST_F(ShutdownRaceTest, APortMoveQueuedBeforeTheEndTakesNoDatagramAfterATerminationSignal) {
    auto* c = new CDAXControl("DAXLOGGER", 1, &trace, 31);
    auto put = [c](int32_t id, const std::string& data) {
        auto* signal = new CORMSignal(id, c, CORMSignal::CopyData(data.data(), data.size()),
                                      static_cast<int32_t>(data.size()));
        c->Input(signal, true);
    };
    c->Start(0);
    ASSERT_TRUE(c->InitError().empty()) << c->InitError();
    std::string seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            seen += trace.Take();
            return Has(seen, "Job: JobWaitLogging");
        },
        10s));
    c->StopTakingData(); // as the signal's handler does before it queues the end
    EXPECT_EQ(c->BoundDataPort(), 0);
    SetIntTokenForTest("DAX_DATAPORT", FreeUdpPort());
    put(sig::VTORM_180, "$VTORM,180," + dir + ",moved.dax,1\n\r"); // its job moves the port
    ASSERT_TRUE(WaitUntil([&] { return c->GetState() == CDAXControl::PREP_LOGGING; }, 10s))
        << trace.Take();
    EXPECT_EQ(c->BoundDataPort(), 0) << "receiving again after the termination signal";
    put(sig::VTORM_24, "$VTORM,24,\n\r");
    ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(10);
    ASSERT_EQ(EndSemaphore().acquire(deadline), 0);
    delete c;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
