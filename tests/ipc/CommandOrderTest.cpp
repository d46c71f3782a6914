// A data receiver that serves the command receiver in order: every command goes among the
// datagrams where the kernel received it, and is placed among the data socket's drops where it
// came, across a held reader, a restart's kept and older sockets and a fast stream.

#include "../fsm/Eventually.h"
#include "CollectingTarget.h"
#include "DropWatch.h"
#include "ReceiverFixture.h"
#include "StepGate.h"
#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "ipc/Sentences.h"
#include "platform/DatagramSocket.h"
#include "tests/support/Udp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace {

class CommandOrder : public ::testing::Test {
  protected:
    CIoRunner io;
};

// The sequence numbers of DAX datagrams, for a readable comparison of long streams.
std::vector<uint32_t> Sequence(const std::vector<std::string>& datagrams) {
    std::vector<uint32_t> numbers;
    for (const std::string& d : datagrams) {
        uint32_t n = 0;
        std::memcpy(&n, d.data() + 8, sizeof n);
        numbers.push_back(n);
    }
    return numbers;
}

// The port a bound socket has.
uint16_t PortOf(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0
               ? ntohs(local.sin_port)
               : uint16_t(0);
}

// The command receiver's callback: the drop bracket of the command handed on, into placed.
void PlaceCommandsInto(CUdpReceiver& command, std::promise<SDropBracket>& placed) {
    command.SetDatagramCallback([&placed](const ReceiveBuffer&, std::size_t) {
        SDropBracket drops;
        if (CUdpReceiver::KernelDropsAtCommand(&drops.earliest, &drops.latest))
            placed.set_value(drops);
    });
}

// A data receiver serving a command receiver in order, both on ephemeral ports unless the test
// starts them itself (started false), collecting into one target; the data receiver's callback
// can be held at its first batch.
struct SOrderedPair {
    explicit SOrderedPair(boost::asio::io_context& io, bool started = true)
        : command(io), data(io) {
        command.SetDatagramCallback([this](const ReceiveBuffer& buffer, std::size_t count) {
            ForwardDatagram(target, buffer.data(), count);
        });
        EXPECT_TRUE(!started || command.StartOnPort(0));
        data.ServeInOrder(command);
        data.SetBatchCallback(
            &pool,
            [this](unsigned char** buffers, const std::size_t* lengths, std::size_t count,
                   bool pooled) {
                handed += count;
                heardFirst = heardFirst && handed <= taken;
                ForwardDatagrams(target, pool, buffers, lengths, count, pooled);
                if (holdFirst.exchange(false)) {
                    entered.set_value();
                    released.wait();
                }
            },
            [this](std::size_t count) { taken += count; });
        holdFirst = started;
        EXPECT_TRUE(!started || data.StartOnPort(0));
    }
    ~SOrderedPair() {
        data.Stop();
        command.Stop();
    }
    std::vector<std::string> Order() {
        std::vector<std::string> order;
        for (const SReceived& r : target.Received())
            order.push_back(r.data);
        return order;
    }
    std::vector<uint32_t> Sequence() { return ::Sequence(Order()); }

    CCollectingTarget target;
    CDatagramPool pool{1 << 20};
    CUdpReceiver command;
    CUdpReceiver data;
    std::atomic<bool> holdFirst{true};
    // The receiving thread's account: datagrams it took, and handed on.
    std::atomic<uint64_t> taken{0}, handed{0};
    std::atomic<bool> heardFirst{true}; // no datagram was handed on before it was counted taken
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
};

// While the receiving thread is held, datagrams and commands pile up in both sockets; once it
// goes on, each command lands where the kernel received it, in both directions: after the
// datagrams sent before it (a stop must not throw them away) and before those sent after it.
TEST_F(CommandOrder, CommandsAndDatagramsGoOnInTheOrderTheyWereSent) {
    SOrderedPair pair(io.Io());
    auto d = [](int n) { return testsupport::DaxDatagram(uint32_t(n), 40); };
    auto c = [](int n) { return testsupport::DaxDatagram(uint32_t(1000 + n), 40); };
    ASSERT_TRUE(testsupport::SendUdp(pair.data.LocalPort(), d(0)));
    pair.entered.get_future().wait();
    const std::vector<std::string> sent{d(1), d(2), c(1), d(3), c(2), c(3), d(4)};
    for (const std::string& s : sent) {
        const bool command = s == c(1) || s == c(2) || s == c(3);
        ASSERT_TRUE(
            testsupport::SendUdp(command ? pair.command.LocalPort() : pair.data.LocalPort(), s));
    }
    pair.release.set_value();
    ASSERT_TRUE(pair.target.WaitFor(sent.size() + 1));
    std::vector<std::string> expected{d(0)};
    expected.insert(expected.end(), sent.begin(), sent.end());
    EXPECT_EQ(pair.Order(), expected);
}

// A command's place among the data socket's drops is read when its look takes it, not when it
// is handed on: what the socket drops while the datagrams before it are still being handed on
// came after it, and a stop must not count it.
TEST_F(CommandOrder, ACommandIsPlacedAmongTheDropsWhereItCameNotWhereItWasHandedOn) {
    CDatagramPool pool{1 << 20};
    CStepGate gate;
    std::promise<SDropBracket> placed;
    CUdpReceiver command(io.Io()), data(io.Io());
    struct SOpenAtEnd { // a failed assertion must not leave the receiver's thread held
        CStepGate& gate;
        ~SOpenAtEnd() { gate.Open(); }
    } openAtEnd{gate};
    PlaceCommandsInto(command, placed);
    ASSERT_TRUE(command.StartOnPort(0));
    data.ServeInOrder(command);
    data.SetBatchCallback(
        &pool, [&](unsigned char**, const std::size_t*, std::size_t, bool) { gate.Pass(); });
    ASSERT_TRUE(data.StartOnPort(0));
    const CDropWatch socket(data.Descriptor());
    ASSERT_TRUE(socket.Ok());

    ASSERT_TRUE(testsupport::SendUdp(data.LocalPort(), testsupport::DaxDatagram(0, 40)));
    ASSERT_TRUE(gate.WaitEntered(1));
    ASSERT_TRUE(Overflow(data.LocalPort(), 1));
    const uint64_t beforeStop = socket.Drops();
    ASSERT_GT(beforeStop, 0u);
    ASSERT_TRUE(testsupport::SendUdp(command.LocalPort(), "$VTORM,181,\n\r"));
    // The next round takes the stop, then is held handing on the datagrams before it.
    gate.Step();
    ASSERT_TRUE(gate.WaitEntered(2));
    ASSERT_TRUE(Overflow(data.LocalPort(), 1000));
    const uint64_t afterStop = socket.Drops();
    ASSERT_GT(afterStop, beforeStop);
    gate.Open();
    std::future<SDropBracket> handedOn = placed.get_future();
    ASSERT_EQ(handedOn.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const SDropBracket at = handedOn.get();
    EXPECT_LE(at.earliest, beforeStop);
    EXPECT_EQ(at.latest, beforeStop); // nothing was sent between then and its look
    EXPECT_EQ(DropsForCommand(sig::VTORM_181, at), beforeStop);
    data.Stop();
    command.Stop();
}

// At a restart the data reader starts before the command receiver, and a kept command socket may
// hold a command sent among the datagrams waiting in the kept data socket: what the reader took
// is handed on only once the commands can be placed among it.
TEST_F(CommandOrder, DatagramsWaitForACommandSocketThatHasNotBegunYet) {
    SOrderedPair pair(io.Io(), false);
    CUdpReceiver &command = pair.command, &data = pair.data;
    ASSERT_TRUE(data.StartOnPort(0));
    const int kept = testsupport::BoundUdpSocket("127.0.0.1", 0); // the kept command socket
    ASSERT_GE(kept, 0);
    const uint16_t commandPort = PortOf(kept);

    auto d = [](int n) { return testsupport::DaxDatagram(uint32_t(n), 40); };
    const std::string c = testsupport::DaxDatagram(1000, 40);
    ASSERT_TRUE(testsupport::SendUdp(data.LocalPort(), d(1)));
    ASSERT_TRUE(testsupport::SendUdp(commandPort, c));
    ASSERT_TRUE(testsupport::SendUdp(data.LocalPort(), d(2)));
    // The reader goes round a few times before the command receiver begins: time enough to
    // have handed on what it would take.
    const uint64_t beats = data.ReaderBeats();
    ASSERT_TRUE(fsmtest::Eventually([&] { return data.ReaderBeats() >= beats + 3; }));
    command.AdoptSocket(kept);
    ASSERT_TRUE(command.StartOnPort(commandPort));
    ASSERT_TRUE(pair.target.WaitFor(3));
    EXPECT_EQ(pair.Order(), (std::vector<std::string>{d(1), c, d(2)}));
}

// After an upgrade the data and command ports each have two kept sockets: the older version's,
// which received until the socket unit's was bound beside it, and the unit's. Both are read,
// the older first, and every datagram and command goes where the kernel received it, also when
// the older one takes more than one receive to empty.
TEST_F(CommandOrder, WhatWaitedInOlderSocketsOnThePortsGoesFirstInKernelOrder) {
    auto bound = [](uint16_t port) {
        const int fd = testsupport::BoundUdpSocket("127.0.0.1", port);
        if (fd >= 0)
            platform::EnableReceiveTimes(fd); // as the older version had them
        return fd;
    };
    const int olderData = bound(0), olderCommand = bound(0);
    ASSERT_GE(olderData, 0);
    ASSERT_GE(olderCommand, 0);
    const uint16_t dataPort = PortOf(olderData), commandPort = PortOf(olderCommand);
    auto d = [](int n) { return testsupport::DaxDatagram(uint32_t(n), 40); };
    auto c = [](int n) { return testsupport::DaxDatagram(uint32_t(1000 + n), 40); };
    std::vector<std::string> sent;
    auto send = [&](uint16_t port, const std::string& bytes) {
        sent.push_back(bytes);
        return testsupport::SendUdp(port, bytes);
    };
    for (int n = 1; n <= 40; ++n) // more than one receive takes
        ASSERT_TRUE(send(dataPort, d(n)));
    ASSERT_TRUE(send(commandPort, c(1)));
    ASSERT_TRUE(send(dataPort, d(41)));
    // The socket unit's, bound last: what comes now is theirs.
    const int unitData = bound(dataPort), unitCommand = bound(commandPort);
    ASSERT_GE(unitData, 0);
    ASSERT_GE(unitCommand, 0);
    ASSERT_TRUE(send(dataPort, d(100)));
    ASSERT_TRUE(send(commandPort, c(2)));
    ASSERT_TRUE(send(dataPort, d(101)));

    SOrderedPair pair(io.Io(), false);
    CUdpReceiver &command = pair.command, &data = pair.data;
    data.AdoptSocket(unitData);
    data.AdoptOlder({olderData});
    ASSERT_TRUE(data.StartOnPort(dataPort));
    command.AdoptSocket(unitCommand);
    command.AdoptOlder({olderCommand});
    ASSERT_TRUE(command.StartOnPort(commandPort));
    ASSERT_TRUE(pair.target.WaitFor(sent.size()));
    EXPECT_EQ(pair.Sequence(), Sequence(sent));
}

// A command that waited before the reader's first look (the process was stopped while it
// started) came after the data socket began, not after that look: a start counts the drops
// that followed it, even those the reader found already made.
TEST_F(CommandOrder, ACommandBeforeTheReadersFirstLookCountsFromWhenTheSocketBegan) {
    boost::asio::io_context idle; // never run: nothing reads the sockets until the reader starts
    CDatagramPool pool{1 << 20};
    std::promise<SDropBracket> placed;
    CUdpReceiver command(idle), data(idle);
    PlaceCommandsInto(command, placed);
    ASSERT_TRUE(command.StartOnPort(0));
    data.ServeInOrder(command);
    ASSERT_TRUE(data.StartOnPort(0)); // no reader yet: no batch callback
    const CDropWatch socket(data.Descriptor());
    ASSERT_TRUE(socket.Ok());
    ASSERT_TRUE(Overflow(data.LocalPort(), 0));
    const uint64_t beforeStart = socket.Drops();
    ASSERT_TRUE(testsupport::SendUdp(command.LocalPort(), "$VTORM,180,\n\r"));
    ASSERT_TRUE(Overflow(data.LocalPort(), 1000));
    ASSERT_GT(socket.Drops(), beforeStart);

    data.SetBatchCallback(&pool, [](unsigned char**, const std::size_t*, std::size_t, bool) {});
    std::future<SDropBracket> handedOn = placed.get_future();
    ASSERT_EQ(handedOn.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LE(DropsForCommand(sig::VTORM_180, handedOn.get()), beforeStart);
    data.Stop();
    command.Stop();
}

// A stream with a command every few datagrams, sent as fast as one thread can: every item where
// it was sent, none lost.
TEST_F(CommandOrder, AFastStreamWithCommandsAmongItKeepsItsOrderExactly) {
    SOrderedPair pair(io.Io());
    pair.holdFirst = false;
    std::vector<std::string> sent;
    for (int i = 0; i < 20000; ++i) {
        const bool command = i % 25 == 24;
        sent.push_back(testsupport::DaxDatagram(uint32_t(i), command ? 24 : 64));
        ASSERT_TRUE(testsupport::SendUdp(command ? pair.command.LocalPort() : pair.data.LocalPort(),
                                         sent.back()));
        if (i % 200 == 199) // paced so that no socket buffer overflows on a slow machine
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(pair.target.WaitFor(sent.size())) << pair.target.Received().size();
    const std::vector<uint32_t> got = pair.Sequence();
    const auto wrong = std::mismatch(got.begin(), got.end(), Sequence(sent).begin());
    EXPECT_EQ(wrong.first, got.end())
        << "first out of place at " << (wrong.first - got.begin()) << ": " << *wrong.first;
    EXPECT_EQ(pair.data.KernelDrops() + pair.command.KernelDrops(), 0u);
    // Every datagram was counted taken as it came off the socket, before it was handed on, held
    // over for a command or not: what a kill can leave uncounted is none of it.
    EXPECT_TRUE(pair.heardFirst.load());
    EXPECT_EQ(pair.taken.load(), pair.handed.load());
    EXPECT_EQ(pair.handed.load(), uint64_t(20000 - 20000 / 25));
}

} // namespace
