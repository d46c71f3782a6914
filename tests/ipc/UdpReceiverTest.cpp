/*
 * Tests CUdpReceiver over loopback on an io_context driven by the fixture's CIoRunner. It checks
 * whole-datagram delivery in order, draining after a busy I/O thread, counting of drops by the
 * system, start step texts and errors, endpoint text parsing, and forwarding of DAX datagrams as
 * signals. Stop and Restart are also checked, including a restart while datagrams pour in, along
 * with a paced run of 100,000 datagrams from a separate process and RunIoContext's handling of a
 * throwing handler. CBlockingReceiver shares the I/O context and holds the I/O thread in its own
 * callback, so datagrams wait in the other receivers' sockets while a test acts.
 */
#include "CollectingTarget.h"
#include "Process.h"
#include "ReceiverFixture.h"
#include "fsm/SignalNames.h"
#include "ipc/Sentences.h"
#include "tests/support/Udp.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::string_literals;

// The texts of a start without the receive-buffer line, whose wording depends on the machine.
std::vector<std::string> StepTexts(const std::vector<std::string>& texts) {
    // Keeps every text except those containing "Receive buffer", in their original order.
    std::vector<std::string> steps;
    for (const std::string& t : texts)
        if (t.find("Receive buffer") == std::string::npos)
            steps.push_back(t);
    return steps;
}

// A receiver whose callback can hold the I/O thread, so that datagrams pile up in the other
// receivers' sockets while the test acts on them.
class CBlockingReceiver {
  public:
    explicit CBlockingReceiver(boost::asio::io_context& io) : m_r(io) {
        // Each promise can be set only once, so Hold and Release each work once per object.
        m_r.receiver.SetDatagramCallback([this](const ReceiveBuffer& buffer, std::size_t count) {
            const std::string d(reinterpret_cast<const char*>(buffer.data()), count);
            // The I/O thread stays inside this callback until Release, so no other handler on the
            // context runs meanwhile.
            if (d == "block") {
                m_entered.set_value();
                m_release.get_future().wait();
            }
            // "block" itself is recorded too, once it is let through.
            m_r.datagrams.Add(d);
        });
        EXPECT_TRUE(m_r.receiver.StartOnPort(0));
    }
    // Returns once the I/O thread is held.
    void Hold() {
        // Hold sends "block" to this receiver's own port, then waits until the callback has been
        // entered.
        ASSERT_TRUE(testsupport::SendUdp(m_r.receiver.LocalPort(), "block"));
        m_entered.get_future().wait();
    }
    void Release() { m_release.set_value(); }
    // Once this returns, the I/O thread has served everything sent before to any receiver.
    void Sentinel() {
        // The list is cleared first, so WaitFor(1) waits for the sentinel itself and not for
        // something recorded earlier.
        m_r.datagrams.Clear();
        ASSERT_TRUE(testsupport::SendUdp(m_r.receiver.LocalPort(), "sentinel"));
        ASSERT_TRUE(m_r.datagrams.WaitFor(1));
    }

  private:
    SCollectingReceiver m_r;
    std::promise<void> m_entered, m_release;
};

class UdpReceiver : public ::testing::Test {
  protected:
    CIoRunner io;
};

TEST_F(UdpReceiver, DeliversWholeDatagramsInOrderAndSkipsEmptyOnes) {
    SCollectingReceiver r(io.Io());
    ASSERT_TRUE(r.receiver.StartOnPort(0));
    const uint16_t port = r.receiver.LocalPort();
    ASSERT_NE(port, 0);

    // 65507 bytes is the largest UDP payload over IPv4; the i * 7 pattern, wrapped into a char,
    // makes a reordered or truncated copy show up.
    std::string largest(65507, '\0');
    for (std::size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<char>(i * 7);
    for (const std::string& d : {""s, "a"s, largest, ""s, "b\0c"s})
        ASSERT_TRUE(testsupport::SendUdp(port, d));
    // The two empty datagrams are not delivered, so only three of the five sends arrive.
    ASSERT_TRUE(r.datagrams.WaitFor(3));
    EXPECT_EQ(r.datagrams.Items(), (std::vector<std::string>{"a", largest, "b\0c"s}));
    EXPECT_EQ(r.receiver.KernelDrops(), 0u);
}

TEST_F(UdpReceiver, DeliversEverythingThatPiledUpWhileTheIoThreadWasBusy) {
    // Far more than one drain takes, and nothing arrives afterwards to wake the receiver again.
    CBlockingReceiver holder(io.Io());
    SCollectingReceiver r(io.Io());
    ASSERT_TRUE(r.receiver.StartOnPort(0));
    holder.Hold();
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        sent.push_back("datagram " + std::to_string(i));
        ASSERT_TRUE(testsupport::SendUdp(r.receiver.LocalPort(), sent.back()));
    }
    holder.Release();
    // On failure, the number that did arrive is printed.
    ASSERT_TRUE(r.datagrams.WaitFor(sent.size())) << r.datagrams.Items().size();
    EXPECT_EQ(r.datagrams.Items(), sent);
}

TEST_F(UdpReceiver, CountsWhatTheSystemDroppedWhenItsBufferWasFull) {
    CBlockingReceiver holder(io.Io());
    SCollectingReceiver r(io.Io());
    ASSERT_TRUE(r.receiver.StartOnPort(0));
    // Twice what the buffer can hold, while nobody reads it.
    const std::string big(65507, 'x');
    // The reported buffer size is twice what the system grants. With 64 MiB reported, 2 * 67108864
    // / 65507 = 2048, plus 50, gives 2098 large datagrams, which cannot all fit.
    const int sent = 2 * r.receiver.ReceiveBufferBytes() / static_cast<int>(big.size()) + 50;
    holder.Hold();
    for (int i = 0; i < sent; ++i)
        ASSERT_TRUE(testsupport::SendUdp(r.receiver.LocalPort(), big));
    holder.Release();
    // The count of drops travels with the next datagram that gets in; until the receiver has
    // made room, that one may be dropped (and counted) too.
    int tries = 0;
    // "last" is resent up to 60 times, a second apart, until one gets in; each failed try is
    // expected among the drops.
    do
        ASSERT_TRUE(testsupport::SendUdp(r.receiver.LocalPort(), "last"));
    while (++tries < 60 && !r.datagrams.WaitForItem("last", std::chrono::seconds(1)));
    const std::size_t delivered = r.datagrams.Items().size();
    EXPECT_GT(r.receiver.KernelDrops(), 0u) << delivered;
    // Every datagram sent to r, tries included, is either delivered or counted as dropped; the
    // holder's "block" goes to another socket and is not part of this sum.
    EXPECT_EQ(delivered + r.receiver.KernelDrops(), static_cast<std::size_t>(sent + tries));
}

TEST_F(UdpReceiver, StartOnPortTellsItsStepsAndTheBufferGranted) {
    SCollectingReceiver r(io.Io());
    std::string error;
    ASSERT_TRUE(r.receiver.StartOnPort(0, &error)) << error;
    const std::vector<std::string> texts = r.texts.Items();
    EXPECT_EQ(StepTexts(texts),
              (std::vector<std::string>{"Set reuse_address to true", "Bind to input port 0",
                                        "Bound to input port", "UDP receive starting"}));
    // Four step texts plus the buffer line, which sits at index 3.
    ASSERT_EQ(texts.size(), 5u);
    // ReceiveBufferBytes reports twice the bytes granted, so half of it is compared with the
    // 32000000 bytes asked for.
    const int granted = r.receiver.ReceiveBufferBytes() / 2;
    EXPECT_GT(granted, 0);
    if (granted >= 32000000)
        EXPECT_EQ(texts[3], "Receive buffer is " + std::to_string(granted) + " bytes");
    else
        EXPECT_EQ(texts[3].rfind("\n\tWARNING: Receive buffer is " + std::to_string(granted) +
                                     " bytes, below the 32000000 bytes asked",
                                 0),
                  0u)
            << texts[3];
}

TEST_F(UdpReceiver, StartOnPortReportsABusyPortAsAReturnValue) {
    // A socket of another program, bound without address reuse.
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t busy = ntohs(address.sin_port);

    SCollectingReceiver r(io.Io());
    std::string error;
    // The failure comes back as a return value and an error text, not an exception.
    EXPECT_FALSE(r.receiver.StartOnPort(busy, &error));
    EXPECT_EQ(error, "bind: Address already in use");
    // The bind step is still announced before it fails, and nothing follows it.
    EXPECT_EQ(r.texts.Items().back(), "Bind to input port " + std::to_string(busy));
    EXPECT_EQ(r.receiver.LocalPort(), 0);
    ::close(other);
}

// The text is split on ':'. The first field is the group and the second the port, which is read
// like ReadInt32, so a trailing "abc" is ignored; any further fields are ignored as well.
TEST_F(UdpReceiver, StartEndpointReadsGroupAndPortText) {
    const std::string p = std::to_string(testsupport::FreeUdpPort());
    const struct {
        std::string text;
        std::string portText; // as the bind text shows it
        bool receives;
        std::string failure; // last text when it does not receive
    } cases[] = {
        {":" + p, p, true, ""},
        {" : " + p + " ", p, true, ""},
        {":" + p + "abc", p + "abc", true, ""},
        {"10.0.0.5:" + p, p, true, ""}, // not multicast: parsed, not used
        {":" + p + ":ignored", p, true, ""},
        {":abc", "abc", false, "invalid stoi argument"},
        {":99999999999", "99999999999", false, "stoi argument out of range"},
        {"x:" + p, p, false, "make_address_v4: Invalid argument"},
    };
    // Each case uses its own receiver; a receiving one is destroyed at the end of its iteration,
    // which frees the shared port p for the next case.
    for (const auto& c : cases) {
        SCollectingReceiver r(io.Io());
        std::string error;
        EXPECT_EQ(r.receiver.StartEndpoint(c.text, false, &error), c.receives) << c.text;
        const std::vector<std::string> texts = r.texts.Items();
        std::vector<std::string> steps{"Set reuse_address to true",
                                       "Bind to input port " + c.portText};
        if (c.receives) {
            // StartEndpoint's last step says "Logging starting", where StartOnPort says "UDP
            // receive starting".
            steps.insert(steps.end(), {"Bound to input port", "Logging starting"});
            EXPECT_EQ(StepTexts(texts), steps) << c.text;
            EXPECT_EQ(std::to_string(r.receiver.LocalPort()), p);
            ASSERT_TRUE(testsupport::SendUdp(r.receiver.LocalPort(), c.text));
            ASSERT_TRUE(r.datagrams.WaitFor(1)) << c.text;
            EXPECT_EQ(r.datagrams.Items(), std::vector<std::string>{c.text});
        } else {
            if (c.text[0] == 'x') // the group is read after the bind
                steps.push_back("Bound to input port");
            steps.push_back(c.failure);
            EXPECT_EQ(texts, steps) << c.text;
            EXPECT_EQ(error, c.failure) << c.text;
            EXPECT_EQ(r.receiver.LocalPort(), 0) << c.text;
        }
    }
    // With fewer than two ':' fields there is nothing to read: no step, no text.
    for (const std::string& text : {p, ""s, ":"s, "x:"s}) {
        SCollectingReceiver r(io.Io());
        std::string error;
        EXPECT_FALSE(r.receiver.StartEndpoint(text, false, &error)) << text;
        EXPECT_EQ(error, "invalid vector subscript");
        EXPECT_TRUE(r.texts.Items().empty());
    }
}

// ForwardDatagram passes on as SNX_POSITION only datagrams of at least eight bytes with "#DAX" at
// bytes 4 to 7.
TEST_F(UdpReceiver, ForwardsOnlyTaggedDatagramsAsSignals) {
    CCollectingTarget target;
    CUdpReceiver receiver(io.Io());
    ASSERT_TRUE(receiver.StartOnPort(0));
    receiver.SetDatagramCallback([&](const ReceiveBuffer& buffer, std::size_t count) {
        ForwardDatagram(target, buffer.data(), count);
    });
    const std::string tagged = testsupport::DaxDatagram(1, 40);
    // The shortest accepted datagram: eight bytes, with the tag at offset 4.
    const std::string shortest = "\x08\0\0\0#DAX"s;
    const std::string last = testsupport::DaxDatagram(2, 12);
    // These are dropped: seven bytes, a wrong tag, and the tag at offset 0.
    for (const std::string& d :
         {tagged, "\0\0\0\0#DA"s, "\0\0\0\0#DAY\0\0"s, "#DAX....."s, shortest, last})
        ASSERT_TRUE(testsupport::SendUdp(receiver.LocalPort(), d));
    ASSERT_TRUE(target.WaitFor(3));
    const std::vector<SReceived> got = target.Received();
    ASSERT_EQ(got.size(), 3u);
    const std::string expected[] = {tagged, shortest, last};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].id, sig::SNX_POSITION);
        EXPECT_EQ(got[i].data, expected[i]);
        EXPECT_EQ(got[i].sender, &target);
        EXPECT_TRUE(got[i].external);
    }
}

TEST_F(UdpReceiver, DeliversNothingAfterStopNotEvenWhatWasWaiting) {
    CBlockingReceiver holder(io.Io());
    SCollectingReceiver r(io.Io());
    ASSERT_TRUE(r.receiver.StartOnPort(0));
    const uint16_t port = r.receiver.LocalPort();
    ASSERT_TRUE(testsupport::SendUdp(port, "before"));
    ASSERT_TRUE(r.datagrams.WaitFor(1));

    holder.Hold();
    // This datagram waits in the socket while the I/O thread is held, and Stop comes before the
    // receiver has seen it.
    ASSERT_TRUE(testsupport::SendUdp(port, "waiting")); // in the socket, not yet seen
    r.receiver.Stop();
    holder.Release();
    ASSERT_TRUE(testsupport::SendUdp(port, "after"));
    // Ensures the I/O thread has served everything sent before the check below, so a late
    // "waiting" or "after" would show.
    holder.Sentinel();
    EXPECT_EQ(r.datagrams.Items(), std::vector<std::string>{"before"});
    // A stopped receiver reports port 0.
    EXPECT_EQ(r.receiver.LocalPort(), 0);
    r.receiver.Stop(); // twice is harmless

    // A stopped receiver can start again, on a socket of its own.
    ASSERT_TRUE(r.receiver.StartOnPort(0));
    ASSERT_TRUE(testsupport::SendUdp(r.receiver.LocalPort(), "again"));
    ASSERT_TRUE(r.datagrams.WaitFor(2));
    EXPECT_EQ(r.datagrams.Items(), (std::vector<std::string>{"before", "again"}));
}

TEST_F(UdpReceiver, RestartMovesToTheNewPortAndKeepsReceivingThere) {
    CBlockingReceiver holder(io.Io());
    SCollectingReceiver r(io.Io());
    ASSERT_TRUE(r.receiver.StartOnPort(0));
    const uint16_t oldPort = r.receiver.LocalPort();
    const uint16_t newPort = testsupport::FreeUdpPort();
    ASSERT_TRUE(testsupport::SendUdp(oldPort, "old 1"));
    ASSERT_TRUE(r.datagrams.WaitFor(1));

    // The old socket has a datagram and a readiness pending when the job thread restarts.
    holder.Hold();
    ASSERT_TRUE(testsupport::SendUdp(oldPort, "old 2"));
    // Cleared so that only the restart's step texts remain to be checked.
    r.texts.Clear();
    ASSERT_TRUE(r.receiver.Restart(newPort));
    holder.Release();
    for (const char* d : {"new 1", "new 2", "new 3"})
        ASSERT_TRUE(testsupport::SendUdp(newPort, d));
    // "old 1" plus the three sent to the new port.
    ASSERT_TRUE(r.datagrams.WaitFor(4));
    // The old port is no longer served; "new 4" after it is the marker that the I/O thread got
    // past "old 3".
    ASSERT_TRUE(testsupport::SendUdp(oldPort, "old 3"));
    ASSERT_TRUE(testsupport::SendUdp(newPort, "new 4"));
    ASSERT_TRUE(r.datagrams.WaitFor(5));
    holder.Sentinel();
    EXPECT_EQ(r.datagrams.Items(),
              (std::vector<std::string>{"old 1", "new 1", "new 2", "new 3", "new 4"}));
    EXPECT_EQ(r.receiver.LocalPort(), newPort);
    EXPECT_EQ(StepTexts(r.texts.Items()),
              (std::vector<std::string>{"Set reuse_address to true",
                                        "Bind to input port " + std::to_string(newPort),
                                        "Bound to input port", "Logging starting"}));
}

TEST_F(UdpReceiver, RestartWhileDatagramsPourInStaysConsistent) {
    SCollectingReceiver r(io.Io());
    ASSERT_TRUE(r.receiver.StartOnPort(0));
    const uint16_t ports[] = {r.receiver.LocalPort(), testsupport::FreeUdpPort()};
    std::atomic<bool> done{false};
    // Floods both ports for as long as the restarts below run; some sends may fail, and their
    // result is ignored.
    std::thread sender([&] {
        while (!done)
            for (uint16_t port : ports)
                testsupport::SendUdp(port, std::to_string(port));
    });
    // Alternates ports, ending with i = 60 on ports[0].
    for (int i = 1; i <= 60; ++i)
        EXPECT_TRUE(r.receiver.Restart(ports[i % 2]));
    done = true;
    sender.join();
    // Once "fence" arrives, the receiver is known to be on ports[0] with the flood over.
    ASSERT_TRUE(testsupport::SendUdp(ports[0], "fence"));
    ASSERT_TRUE(r.datagrams.WaitForItem("fence"));

    // Settled on ports[0]: only its datagrams arrive from now on.
    r.datagrams.Clear();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(testsupport::SendUdp(ports[1], "gone"));
        ASSERT_TRUE(testsupport::SendUdp(ports[0], "here"));
    }
    ASSERT_TRUE(r.datagrams.WaitFor(20));
    EXPECT_EQ(r.datagrams.Items(), std::vector<std::string>(20, "here"));
}

TEST_F(UdpReceiver, AHundredThousandPacedDatagramsFromAnotherProcessAllArriveInOrder) {
    CCollectingTarget target;
    CUdpReceiver receiver(io.Io());
    ASSERT_TRUE(receiver.StartOnPort(0));
    receiver.SetDatagramCallback([&](const ReceiveBuffer& buffer, std::size_t count) {
        ForwardDatagram(target, buffer.data(), count);
    });
    const uint32_t total = 100000;
    // A separate process sends the datagrams; the test needs its exit code to be 0.
    ASSERT_EQ(RunProcess(SendTool(receiver.LocalPort(), {"--dax", std::to_string(total), "64"})),
              0);
    // On a timeout, reports how many arrived and how many the system dropped.
    ASSERT_TRUE(target.WaitFor(total, std::chrono::seconds(120)))
        << target.Received().size() << " arrived, " << receiver.KernelDrops()
        << " dropped by the system";
    const std::vector<SReceived> got = target.Received();
    ASSERT_EQ(got.size(), total);
    for (uint32_t i = 0; i < total; ++i) {
        uint32_t sequence = 0;
        // Bytes 8 to 11 hold the sender's sequence number, read in host byte order; it must equal
        // the arrival index, which proves order and no loss.
        std::memcpy(&sequence, got[i].data.data() + 8, 4);
        ASSERT_EQ(sequence, i);
        ASSERT_EQ(got[i].id, sig::SNX_POSITION);
    }
    EXPECT_EQ(receiver.KernelDrops(), 0u);
}

TEST(IoThread, KeepsRunningPastAThrowingHandlerAndSaysWhenItEnds) {
    boost::asio::io_context io;
    std::vector<std::string> trace;
    bool laterRan = false;
    // The exception escapes this handler, and RunIoContext traces it as an ERROR and goes on to
    // the next handler.
    boost::asio::post(io, [] { throw std::runtime_error("boom"); });
    boost::asio::post(io, [&] { laterRan = true; });
    // Runs on this thread until the context has no more work, then traces that the I/O thread
    // ended.
    RunIoContext(io, [&](const std::string& t) { trace.push_back(t); });
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "\n\tERROR: I/O thread: boom",
                         "\n\tWarn: Thread for IO context for server connections terminated"}));
}

} // namespace
