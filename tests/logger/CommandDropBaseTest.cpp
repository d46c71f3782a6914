// A command's drop mark across a move of the data port: the receiver taking over must not place
// a command below the drops of the one it replaces, which the count already holds.

#include "logger/CommandDropBase.h"

#include "ipc/DatagramPool.h"
#include "ipc/Sentences.h"
#include "tests/ipc/DropWatch.h"
#include "tests/ipc/ReceiverFixture.h"
#include "tests/ipc/StepGate.h"
#include "tests/support/Udp.h"

#include <gtest/gtest.h>


#include <chrono>
#include <functional>
#include <future>
#include <mutex>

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

    // The move begins while the leaving receiver is held with those drops not yet read.
    move.dropBase.Join(move.joining, move.leaving);
    ASSERT_TRUE(move.joining.StartOnPort(0));
    const SPlaced during = move.Command([&] { move.gate.Open(); });
    EXPECT_TRUE(during.byLeaving);
    EXPECT_GE(during.drops.latest, dropped);

    // The leaving receiver has stopped, the move is not yet done: the joining one serves.
    move.leaving.Stop();
    const uint64_t leavingTotal = move.leaving.KernelDrops();
    EXPECT_GE(leavingTotal, dropped);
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

} // namespace
