// Both receivers as the logger sets them up, feeding a real state machine's external queue from
// another process, and the status sentences going out to the operator interface's port.
#include "CollectingTarget.h"
#include "Process.h"
#include "ReceiverFixture.h"
#include "fsm/ApplFsm.h"
#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "ipc/Sentences.h"
#include "tests/support/Udp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace std::string_literals;

// The logger's receiving half: InitJob makes the I/O context, the data and command receivers
// and the I/O thread; its one job records each signal in the order the queue hands it out.
class CReceivingController : public CApplFsm<CReceivingController, CORMSignal> {
  public:
    enum : uint32_t { RUNNING = 1 };
    // With poolBytes, datagrams are received into a pool of that limit, as the logger does.
    explicit CReceivingController(uint64_t poolBytes = 0);
    ~CReceivingController() override {
        commandReceiver->Stop();
        dataReceiver->Stop();
        work.reset();
        io.stop();
        ioThread.join();
        commandReceiver.reset(); // their sockets belong to io
        dataReceiver.reset();
        DiscardQueued(); // their buffers belong to the pool
    }

    void InitJob() override {
        TextCallback trace = [this](const std::string& t) { traces.Add(t); };
        dataReceiver = std::make_unique<CUdpReceiver>(io);
        dataReceiver->SetTextCallback(trace);
        EXPECT_TRUE(dataReceiver->StartOnPort(0));
        if (pool)
            dataReceiver->SetBatchCallback(pool.get(), [this](unsigned char** buffers,
                                                              const std::size_t* lengths,
                                                              std::size_t count, bool pooled) {
                ForwardDatagrams(*this, *pool, buffers, lengths, count, pooled,
                                 CUdpReceiver::BatchReceiveTimes());
            });
        else
            dataReceiver->SetDatagramCallback(
                [this](const ReceiveBuffer& buffer, std::size_t count) {
                    ForwardDatagram(*this, buffer.data(), count);
                });
        commandReceiver = std::make_unique<CUdpReceiver>(io);
        commandReceiver->SetTextCallback(trace);
        commandReceiver->SetLocalSendersOnly(true);
        EXPECT_TRUE(commandReceiver->StartOnPort(0));
        commandReceiver->SetDatagramCallback(
            [this, trace](const ReceiveBuffer& buffer, std::size_t count) {
                ReadSentence(*this, buffer.data(), count, trace);
            });
        ioThread = std::thread([this, trace] { RunIoContext(io, trace); });
    }

    // Records the signal; answers 180 and 181 with the status sentences, as the logger does.
    void JobRecord(CORMSignal*& signal) {
        records.push_back({signal->GetSignalId(), signal->GetSender(),
                           std::string(reinterpret_cast<const char*>(signal->m_data),
                                       static_cast<std::size_t>(signal->m_dataLength)),
                           true, signal->m_count});
        receivedAt.push_back(signal->m_receivedAt);
        if (signal->GetSignalId() == sig::VTORM_180)
            SendSentence(BuildStatusSentence("ON"), statusEndpoint);
        if (signal->GetSignalId() == sig::VTORM_181)
            for (int i = 0; i < 2; ++i)
                SendSentence(BuildStatusSentence("OFF"), statusEndpoint);
        signal->FreeData();
    }

    // Datagrams refused for want of room arrive as a tally in their place: added up, not recorded.
    void JobTally(CORMSignal*& signal) {
        tallied += signal->m_count;
        signal->FreeData();
    }

    // Handles what the external queue holds until count signals are recorded.
    bool HandleUntil(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (records.size() < count && std::chrono::steady_clock::now() < deadline)
            if (!RunExternal())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return records.size() == count;
    }

    std::unique_ptr<CDatagramPool> pool; // the receive buffers, if the datagrams use a pool
    std::vector<SReceived> records;      // handled signals, in queue order (job thread only)
    std::vector<int64_t> receivedAt;     // their receive times (wall clock, ns; 0: none)
    uint64_t tallied = 0;                // datagrams the tallies stood for
    CCollector traces;                   // texts of both receivers and the I/O thread
    std::unique_ptr<CUdpReceiver> dataReceiver;
    std::unique_ptr<CUdpReceiver> commandReceiver;
    std::string statusEndpoint = "127.0.0.1:4002";

  private:
    boost::asio::io_context io;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work =
        std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            io.get_executor());
    std::thread ioThread;
};

using C = CReceivingController;
const SFsmTransition<C, CORMSignal> kRunning[] = {
    {1, C::RUNNING, &C::JobRecord}, {sig::DATAGRAMS_REFUSED, C::RUNNING, &C::JobTally}};
const SFsmState<C, CORMSignal> kTable[] = {{kRunning, "RUNNING"}};

CReceivingController::CReceivingController(uint64_t poolBytes)
    : CApplFsm("TEST", RUNNING, kTable, gSignalNames, nullptr, 0) {
    if (poolBytes)
        pool = std::make_unique<CDatagramPool>(poolBytes);
}

// Every byte as \xHH, so that any datagram passes through a command line.
std::string Escaped(const std::string& bytes) {
    std::string out;
    char hex[5];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
    }
    return out;
}

TEST(ReceivePath, SignalsFromAnotherProcessReachTheQueueInOrderAndStatusGoesOut) {
    testsupport::UdpListener status(4002);
    ASSERT_TRUE(status.Ok()) << "127.0.0.1:4002 is taken";
    C controller;
    controller.StartWithoutThreads();
    const uint16_t data = controller.dataReceiver->LocalPort();
    const uint16_t command = controller.commandReceiver->LocalPort();

    const std::string start = "$VTORM,180,D:\\data,DAX_TOKY_.dax,15,3041\n\r";
    const std::string first = testsupport::DaxDatagram(1, 100);
    const std::string second = testsupport::DaxDatagram(2, 1400);
    const struct {
        uint16_t port;
        std::vector<std::string> datagrams; // sent by one process, in this order
        std::size_t signalsAfter;           // recorded once they are in
    } steps[] = {
        {command, {start}, 1},
        {data, {"untagged datagram", first}, 2},
        {command, {"$VTORM,15\n\r", "hello", "$VTORM,abc", "$VTORM,181\n\r"}, 4},
        {data, {second}, 5},
        {command, {"$VTORM,6\n\r", "$VTORM,24,\n\r"}, 7},
    };
    for (const auto& step : steps) {
        std::vector<std::string> args;
        for (const std::string& d : step.datagrams)
            args.push_back(Escaped(d));
        ASSERT_EQ(RunProcess(SendTool(step.port, args)), 0);
        ASSERT_TRUE(controller.HandleUntil(step.signalsAfter)) << controller.records.size();
    }

    const std::pair<int32_t, std::string> expected[] = {
        {sig::VTORM_180, start},           {sig::SNX_POSITION, first},
        {sig::VTORM_15, "$VTORM,15\n\r"},  {sig::VTORM_181, "$VTORM,181\n\r"},
        {sig::SNX_POSITION, second},       {sig::VTORM_6, "$VTORM,6\n\r"},
        {sig::VTORM_24, "$VTORM,24,\n\r"},
    };
    ASSERT_EQ(controller.records.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(controller.records[i].id, expected[i].first) << i;
        EXPECT_EQ(controller.records[i].data, expected[i].second) << i;
        EXPECT_EQ(controller.records[i].sender, &controller) << i;
    }
    const std::vector<std::string> traces = controller.traces.Items();
    EXPECT_NE(std::find(traces.begin(), traces.end(),
                        "\n\tWARNING: Command datagram of 5 bytes dropped: it does not begin with "
                        "\"$VTORM\""),
              traces.end());
    EXPECT_NE(std::find(traces.begin(), traces.end(),
                        "\n\tWARNING: Command datagram of 10 bytes dropped: invalid stoi argument"),
              traces.end());

    for (const std::string& expectedStatus :
         {"$VTORM,183,ON\n\r"s, "$VTORM,183,OFF\n\r"s, "$VTORM,183,OFF\n\r"s}) {
        std::string got;
        ASSERT_TRUE(status.Receive(&got, std::chrono::seconds(10)));
        EXPECT_EQ(got, expectedStatus);
    }
}

} // namespace

namespace {

// A burst beyond the pool: what it cannot hold is counted as lost, never overwritten, and what
// it held comes out intact and in order, its buffers reused by the next burst.
int64_t WallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A rotation on the clock judges each datagram by when the kernel received it: that time comes
// with every pooled datagram to the job, and the receiver tells up to when it has handed every
// datagram on.
TEST(ReceivePath, EachPooledDatagramCarriesItsReceiveTimeToTheJob) {
    C controller(1 << 20);
    controller.StartWithoutThreads();
    const uint16_t data = controller.dataReceiver->LocalPort();
    const int64_t before = WallNs();
    for (uint32_t s = 0; s < 20; ++s)
        ASSERT_TRUE(testsupport::SendUdp(data, testsupport::DaxDatagram(s, 200)));
    ASSERT_TRUE(controller.HandleUntil(20)) << controller.records.size();
    const int64_t after = WallNs();
    ASSERT_EQ(controller.receivedAt.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_GE(controller.receivedAt[i], before) << i;
        EXPECT_LE(controller.receivedAt[i], after) << i;
        EXPECT_TRUE(i == 0 || controller.receivedAt[i] >= controller.receivedAt[i - 1]) << i;
    }
    // The receiver's next look at its empty socket passes the last of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (controller.dataReceiver->HandedOnBefore() <= controller.receivedAt.back() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(controller.dataReceiver->HandedOnBefore(), controller.receivedAt.back());
    EXPECT_LE(controller.dataReceiver->HandedOnBefore(), WallNs());
}

TEST(ReceivePath, BurstBeyondThePoolIsCountedAndWhatItHeldIsIntact) {
    const uint64_t poolBytes = 64 * 4096; // 64 datagrams of up to one page
    C controller(poolBytes);
    controller.StartWithoutThreads();
    const uint16_t data = controller.dataReceiver->LocalPort();
    auto lost = [&] { return controller.pool->Refused() + controller.dataReceiver->KernelDrops(); };
    uint32_t sent = 0;
    for (int burst = 0; burst < 2; ++burst) {
        const std::size_t before = controller.records.size();
        const uint64_t lostBefore = lost();
        const uint32_t first = sent;
        for (int i = 0; i < 300; ++i) {
            // Untagged datagrams in between are neither kept nor counted.
            ASSERT_TRUE(testsupport::SendUdp(data, "untagged datagram"));
            ASSERT_TRUE(testsupport::SendUdp(data, testsupport::DaxDatagram(sent++, 1400)));
        }
        // Nothing is handled while the burst comes in: the pool fills and then refuses.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lost() - lostBefore < 300 - 64 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        controller.RunPending();
        const std::size_t held = controller.records.size() - before;
        EXPECT_EQ(held, 64u) << "burst " << burst;
        EXPECT_EQ(held + (lost() - lostBefore), 300u) << "burst " << burst;
        // Every refusal went on, in its place, to the state machine.
        EXPECT_EQ(controller.tallied, controller.pool->Refused()) << "burst " << burst;
        uint32_t last = 0;
        for (std::size_t i = before; i < controller.records.size(); ++i) {
            const std::string& got = controller.records[i].data;
            ASSERT_EQ(got.size(), 1400u);
            uint32_t sequence = 0;
            std::memcpy(&sequence, got.data() + 8, 4);
            EXPECT_EQ(got, testsupport::DaxDatagram(sequence, 1400)) << "corrupt " << sequence;
            EXPECT_TRUE(i == before || sequence > last) << "out of order at " << sequence;
            EXPECT_GE(sequence, first);
            last = sequence;
        }
        EXPECT_EQ(controller.pool->BytesInUse(), 0u) << "every buffer back after handling";
    }
}

} // namespace
