// A command's place across a move of the data port: among the datagrams of the port taking over
// where the kernel received it, and never below the drops of the receiver being replaced, which
// the count already holds.

#include "logger/CommandDropBase.h"

#include "ipc/DatagramPool.h"
#include "ipc/Sentences.h"
#include "tests/ipc/DropWatch.h"
#include "tests/ipc/ReceiverFixture.h"
#include "tests/ipc/StepGate.h"
#include "tests/support/Udp.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Where a command was placed: its bracket on top of the base, and which receiver handed it on.
struct SPlaced {
    SDropBracket drops;
    bool byLeaving = false;
};

// Drives a move as the logger makes it: the leaving receiver (its thread held at will, its
// buffer small) serves the commands until the joining one takes over.
class CPortMove {
  public:
    explicit CPortMove(boost::asio::io_context& io) : command(io), leaving(io), joining(io) {
        command.SetDatagramCallback([this](const ReceiveBuffer&, std::size_t) {
            SPlaced placed;
            if (!CUdpReceiver::KernelDropsAtCommand(&placed.drops.earliest, &placed.drops.latest))
                return;
            const uint64_t base = dropBase.ForCommand();
            placed.drops.earliest += base;
            placed.drops.latest += base;
            placed.byLeaving = leaving.HandsOnCommandNow();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_placed.set_value(placed);
        });
        leaving.ServeInOrder(command);
        joining.ServeInOrder(command);
        leaving.SetBatchCallback(&m_pool, [this](unsigned char**, const std::size_t*, std::size_t,
                                                 bool) { gate.Pass(); });
        joining.SetBatchCallback(&m_pool,
                                 [](unsigned char**, const std::size_t*, std::size_t, bool) {});
    }
    ~CPortMove() { gate.Open(); } // a failed assertion must not leave a thread held

    // Sends a command and returns where it was placed once it is handed on.
    SPlaced Command(const std::function<void()>& whileOnItsWay = {}) {
        std::future<SPlaced> placed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_placed = std::promise<SPlaced>();
            placed = m_placed.get_future();
        }
        EXPECT_TRUE(testsupport::SendUdp(command.LocalPort(), "$VTORM,181,\n\r"));
        if (whileOnItsWay)
            whileOnItsWay();
        EXPECT_EQ(placed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return placed.get();
    }

  private:
    CDatagramPool m_pool{1 << 20};  // the data receivers' buffers
    std::mutex m_mutex;             // guards m_placed
    std::promise<SPlaced> m_placed; // the command being sent

  public:
    CCommandDropBase dropBase;
    CStepGate gate;
    CUdpReceiver command, leaving, joining; // declared last: stopped first
};

TEST(CommandDropBase, ACommandDuringAPortMoveIsPlacedAboveTheLeavingReceiversDrops) {
    CIoRunner io;
    CPortMove move(io.Io());
    ASSERT_TRUE(move.command.StartOnPort(0));
    ASSERT_TRUE(move.leaving.StartOnPort(0));
    const CDropWatch leavingSocket(move.leaving.Descriptor());
    ASSERT_TRUE(leavingSocket.Ok());
    ASSERT_TRUE(testsupport::SendUdp(move.leaving.LocalPort(), testsupport::DaxDatagram(0, 40)));
    ASSERT_TRUE(move.gate.WaitEntered(1));
    ASSERT_TRUE(Overflow(move.leaving.LocalPort(), 1));
    const uint64_t dropped = leavingSocket.Drops();
    ASSERT_GT(dropped, 0u);

    // The move begins while the leaving receiver is held with those drops not yet read. A
    // command sent now is the joining receiver's, handed on once the leaving one has stopped.
    move.dropBase.Join(move.joining, move.leaving);
    ASSERT_TRUE(move.joining.StartOnPort(0));
    const SPlaced during = move.Command([&] {
        move.gate.Open();
        move.leaving.Stop();
    });
    const uint64_t leavingTotal = move.leaving.KernelDrops();
    EXPECT_GE(leavingTotal, dropped);
    EXPECT_FALSE(during.byLeaving);
    EXPECT_GE(during.drops.earliest, leavingTotal);

    // The move is not yet done: the joining one serves.
    const SPlaced between = move.Command();
    EXPECT_FALSE(between.byLeaving);
    EXPECT_GE(between.drops.earliest, leavingTotal);

    // Done: the leaving receiver's drops are in the base for every command from now on.
    move.dropBase.Retire(leavingTotal);
    EXPECT_EQ(move.dropBase.Retired(), leavingTotal);
    const SPlaced after = move.Command();
    EXPECT_GE(after.drops.earliest, leavingTotal);
    EXPECT_LE(after.drops.latest, leavingTotal + move.joining.KernelDrops());

    move.joining.Stop();
    move.command.Stop();
}

// A data receiver of a series of moves: its thread held at its first batch until the test has
// overflowed its socket.
struct SMovingData {
    explicit SMovingData(boost::asio::io_context& io) : receiver(io) {}
    ~SMovingData() { gate.Open(); } // a failed assertion must not leave its thread held
    CStepGate gate;
    CUdpReceiver receiver; // declared last: stopped first
};

// A UDP port held by another program: bound without address reuse.
class CHeldPort {
  public:
    CHeldPort() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~CHeldPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    uint16_t Port() const { return m_port; }

  private:
    int m_fd;            // the holding socket
    uint16_t m_port = 0; // its port, 0 when it could not be bound
};

// Commands sent at every step of moves back and forth between two ports, each move tried first
// on a port another program holds: every command is handed on once, in the order sent, and its
// mark never falls below an earlier one's nor rises above the count once the moves are done.
TEST(CommandDropBase, CommandsThroughMovesBackAndForthArriveOnceInOrderAndTheirMarksNeverFall) {
    CIoRunner io;
    CDatagramPool pool{1 << 20};
    CCommandDropBase dropBase;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<uint32_t, uint64_t>> got; // command number, mark
    CUdpReceiver command(io.Io());
    command.SetDatagramCallback([&](const ReceiveBuffer& buffer, std::size_t count) {
        SDropBracket drops;
        const bool known = CUdpReceiver::KernelDropsAtCommand(&drops.earliest, &drops.latest);
        const uint64_t mark =
            known ? DropsForCommand(sig::VTORM_181, drops) + dropBase.ForCommand() : UINT64_MAX;
        const std::string text(reinterpret_cast<const char*>(buffer.data()), count);
        std::lock_guard<std::mutex> guard(lock);
        got.emplace_back(uint32_t(std::stoul(text.substr(11))), mark);
        arrived.notify_all();
    });
    ASSERT_TRUE(command.StartOnPort(0));
    uint32_t sent = 0;
    auto send = [&] {
        ASSERT_TRUE(testsupport::SendUdp(command.LocalPort(),
                                         "$VTORM,181," + std::to_string(sent++) + "\n\r"));
    };
    auto handedOn = [&] { // every command sent so far
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(30), [&] { return got.size() >= sent; });
    };
    auto newData = [&] {
        auto data = std::make_unique<SMovingData>(io.Io());
        data->receiver.ServeInOrder(command);
        CStepGate* gate = &data->gate;
        data->receiver.SetBatchCallback(
            &pool, [gate](unsigned char**, const std::size_t*, std::size_t, bool) { gate->Pass(); });
        return data;
    };

    std::unique_ptr<SMovingData> current = newData();
    ASSERT_TRUE(current->receiver.StartOnPort(0));
    uint16_t ports[2] = {current->receiver.LocalPort(), 0};
    for (int move = 1; move <= 6; ++move) {
        {
            const CDropWatch socket(current->receiver.Descriptor());
            ASSERT_TRUE(socket.Ok());
            ASSERT_TRUE(testsupport::SendUdp(current->receiver.LocalPort(),
                                             testsupport::DaxDatagram(0, 40)));
            ASSERT_TRUE(current->gate.WaitEntered(1));
            ASSERT_TRUE(Overflow(current->receiver.LocalPort(), 1));
            ASSERT_GT(socket.Drops(), 0u);
        }
        send(); // waits behind the held receiver, which takes it once it goes on
        current->gate.Open();
        ASSERT_TRUE(handedOn());
        {
            const CHeldPort held;
            ASSERT_NE(held.Port(), 0);
            std::unique_ptr<SMovingData> refused = newData();
            dropBase.Join(refused->receiver, current->receiver);
            ASSERT_FALSE(refused->receiver.StartOnPort(held.Port()));
            dropBase.Abandon();
        }
        send();
        std::unique_ptr<SMovingData> next = newData();
        dropBase.Join(next->receiver, current->receiver);
        ASSERT_TRUE(next->receiver.StartOnPort(ports[move % 2]));
        ports[move % 2] = next->receiver.LocalPort();
        send();
        current->receiver.Stop();
        send();
        ASSERT_TRUE(handedOn()); // by the joining receiver, before the move is done
        dropBase.Retire(current->receiver.KernelDrops());
        current = std::move(next);
        send();
    }
    ASSERT_TRUE(handedOn());
    const uint64_t total = dropBase.Retired() + current->receiver.KernelDrops();
    std::vector<std::pair<uint32_t, uint64_t>> placed;
    {
        std::lock_guard<std::mutex> guard(lock); // never held while a receiver's lock is taken
        placed = got;
    }
    ASSERT_EQ(placed.size(), sent);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].first, i);
        EXPECT_LE(placed[i].second, total) << "command " << placed[i].first;
        if (i > 0) {
            EXPECT_GE(placed[i].second, placed[i - 1].second) << "command " << placed[i].first;
        }
    }
    current->receiver.Stop();
    command.Stop();
}

// True once nothing waits in the socket: what was sent is in its receiver's hand.
bool WaitEmptied(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int waiting = 1;
    while (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return waiting == 0;
}

// While the receiver being replaced is held, a command and a datagram to the new port arrive, in
// either order, the datagram taken off its socket before the old receiver goes on: they are
// handed on in the order they came, after everything the old receiver took.
TEST(CommandDropBase, DuringAPortMoveACommandGoesAmongTheNewPortsDatagramsWhereItCame) {
    for (const std::string& sends : std::vector<std::string>{"cd", "dc", "dcd", "cdc"}) {
        SCOPED_TRACE(sends);
        CIoRunner io;
        CDatagramPool pool{1 << 20};
        CStepGate gate;
        std::mutex lock;
        std::vector<std::string> order; // "c<n>" a command, "d<n>" a datagram, as handed on
        auto note = [&](const std::string& item) {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(item);
        };
        auto datagrams = [&note](unsigned char** buffers, const std::size_t* lengths,
                                 std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                uint32_t n = 0;
                if (lengths[i] >= 12)
                    std::memcpy(&n, buffers[i] + 8, sizeof n);
                note("d" + std::to_string(n));
            }
        };
        CUdpReceiver command(io.Io()), leaving(io.Io()), joining(io.Io());
        struct SOpenAtEnd { // a failed assertion must not leave the receiver's thread held
            CStepGate& gate;
            ~SOpenAtEnd() { gate.Open(); }
        } openAtEnd{gate};
        command.SetDatagramCallback([&](const ReceiveBuffer& buffer, std::size_t count) {
            const std::string text(reinterpret_cast<const char*>(buffer.data()), count);
            note("c" + std::to_string(std::stoul(text.substr(11))));
        });
        leaving.ServeInOrder(command);
        joining.ServeInOrder(command);
        leaving.SetBatchCallback(&pool, [&](unsigned char** buffers, const std::size_t* lengths,
                                            std::size_t count, bool) {
            datagrams(buffers, lengths, count);
            gate.Pass();
        });
        joining.SetBatchCallback(&pool, [&](unsigned char** buffers, const std::size_t* lengths,
                                            std::size_t count,
                                            bool) { datagrams(buffers, lengths, count); });
        ASSERT_TRUE(command.StartOnPort(0));
        ASSERT_TRUE(leaving.StartOnPort(0));
        ASSERT_TRUE(testsupport::SendUdp(leaving.LocalPort(), testsupport::DaxDatagram(0, 40)));
        ASSERT_TRUE(gate.WaitEntered(1));
        ASSERT_TRUE(joining.StartOnPort(0));

        std::vector<std::string> expected{"d0"};
        for (std::size_t i = 0; i < sends.size(); ++i) {
            const uint32_t n = uint32_t(i + 1);
            if (sends[i] == 'c') {
                ASSERT_TRUE(testsupport::SendUdp(command.LocalPort(),
                                                 "$VTORM,181," + std::to_string(n) + "\n\r"));
                expected.push_back("c" + std::to_string(n));
            } else {
                ASSERT_TRUE(testsupport::SendUdp(joining.LocalPort(),
                                                 testsupport::DaxDatagram(n, 40)));
                ASSERT_TRUE(WaitEmptied(joining.Descriptor()));
                expected.push_back("d" + std::to_string(n));
            }
        }
        gate.Open();
        leaving.Stop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::string> got;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> guard(lock);
            got = order;
        } while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(got, expected);
        joining.Stop();
        command.Stop();
    }
}

} // namespace
