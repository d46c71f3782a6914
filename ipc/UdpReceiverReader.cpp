#include "ipc/UdpReceiverCore.h"

#include "ipc/DatagramPool.h"
#include "ipc/RoundPacing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// The reader comes round at least this often while nothing arrives: proof that it lives. Several
// rounds fit between two looks of the service notifier (every second), so that a round a moment
// late never reads as a reader that stopped.
constexpr int kBeatMs = 250;
// How soon the reader looks again for a command receiver that was not started yet.
constexpr int kUnstartedPollMs = 20;
// How often a data socket shut for receiving is read, poll being no help with it: a socket
// buffer made for the data port holds far more than arrives meanwhile.
constexpr int kShutLookMs = 10;
// The least room a queued datagram takes of a socket's receive buffer (its buffer's overhead
// included): a buffer of B bytes holds fewer than B / this datagrams.
constexpr int kSmallestQueuedBytes = 256;

} // namespace

void CUdpReceiver::CCore::StartReader() {
    if (m_reader.joinable() || !m_socket.is_open())
        return;
    // Out of the reactor, whose registration would wake the I/O thread for every datagram.
    error_code ec;
    const int fd = m_socket.release(ec);
    if (ec) {
        ArmReceive(); // the reactor then
        return;
    }
    m_readerFd = fd;
    m_pollFd = -1;
    m_pooled = std::make_unique<CPooledBatch>(*m_pool);
    m_servedNow = m_commands;
    if (m_servedNow)
        m_servedNow->ServeInOrder(this, true); // lock order: this receiver's before the commands'
    m_readerStop = false;
    m_readerDrain = false;
    m_readerWake.Clear();
    m_reader = std::thread([this, commands = m_servedNow] { ReadLoop(commands.get()); });
}

void CUdpReceiver::CCore::StopReader(bool drain) {
    std::thread reader;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_reader.joinable())
            return;
        m_readerDrain = drain;
        m_readerStop = true;
        // Never by shutting the socket down: the service manager keeps it for the next process.
        m_readerWake.Signal();
        reader = std::move(m_reader);
    }
    reader.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drops.Retire(ReceivingFd());
    platform::CloseDescriptor(m_readerFd);
    m_readerFd = -1;
    m_pooled.reset();
    if (m_servedNow)
        m_servedNow->ServeInOrder(this, false);
    m_servedNow.reset();
}

namespace {

// Set on a reader's thread while it hands a command on (see HandsOnCommandNow).
thread_local const void* tServing = nullptr; // the serving reader's core

struct SServing {
    explicit SServing(const void* core) { tServing = core; }
    ~SServing() { tServing = nullptr; }
};

} // namespace

bool CUdpReceiver::HandsOnCommandNow() const {
    return tServing == m_core.get();
}

void CUdpReceiver::CCore::ReadLoop(CCore* commands) {
    COrderedHandOn order;
    CRoundPacing pacing(m_receiveBufferBytes.load());
    auto pause = std::chrono::microseconds(0);
    bool more = false;
    auto run = [this](std::size_t first, std::size_t count) { DeliverRun(first, count); };
    auto command = [this, commands](const SCommandSentence& c) {
        if (!commands)
            return;
        SServing serving(this);
        commands->HandCommand(c);
    };
    // The data socket's drops are read around every look for commands, not when a command is
    // handed on: behind a backlog, that may be long after it came. A command taken by one look
    // came after the previous look began and before this one ended; what this socket dropped
    // in between cannot be placed before or after it more closely.
    uint64_t& beforeLastLook = m_beforeLastLook; // kept by a reader that takes over
    bool holding = false; // an older reader of the commands still hands on: this one waits
    // The socket was shut for receiving before this reader took it (an earlier version of the
    // logger woke its reader so): it polls readable for good, so it is read at intervals.
    bool shut = false;
    bool shutTold = false; // and that was said
    // A stop that drains goes on without waiting until the socket is empty, or until about as
    // much as its buffer holds was taken (a sender that never pauses cannot hold it forever).
    bool draining = false;
    std::size_t drainLeft = 0; // datagrams the drain may still take
    const auto budget = [&] {
        return std::max<std::size_t>(platform::DatagramBatch::kSize,
                                     std::size_t(std::max(m_receiveBufferBytes.load(), 0)) /
                                         kSmallestQueuedBytes);
    };
    // A stop that does not drain still reads on while a command it took waits to be placed:
    // handed on at once, it would go ahead of datagrams that came before it and still wait in
    // the socket (a stop carried out before them, which the next start then throws away). The
    // commands each round takes are placed the same way, those of the round that sees the stop
    // too; bounded as a drain is.
    bool catchingUp = false;
    std::size_t catchUpLeft = 0; // datagrams the catch-up may still take
    auto ending = [&] {
        if (!m_readerStop.load())
            return false;
        if (!m_readerDrain.load()) {
            if (!order.Unplaced())
                return true;
            if (!catchingUp) {
                catchingUp = true;
                catchUpLeft = budget();
            }
            return catchUpLeft == 0;
        }
        if (!draining) {
            draining = true;
            drainLeft = budget();
        }
        return drainLeft == 0;
    };
    while (!ending()) {
        // The data reader starts before the command receiver. Until the command socket is read
        // too, datagrams wait in their own socket: a command kept waiting there across a restart
        // may have come before them, and only the kernel has room to hold them all meanwhile.
        const bool awaitingCommands = commands && !commands->Begun() && !draining;
        if (awaitingCommands) {
            platform::SReadable found;
            platform::WaitReadable(-1, -1, m_readerWake.Fd(), kUnstartedPollMs, found);
        } else if (draining) {
            // no pause, no wait: what the socket holds is wanted now
        } else if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        } else if (holding || (!order.Carrying() && !more)) {
            const int commandFd = commands ? commands->PollFdFor(this) : -1;
            // A command receiver not started yet, or an older reader's end, is looked for
            // again soon.
            int timeoutMs = commands && (commandFd < 0 || holding) ? kUnstartedPollMs : kBeatMs;
            if (shut)
                timeoutMs = std::min(timeoutMs, kShutLookMs);
            platform::SReadable found;
            platform::WaitReadable(shut ? -1 : m_readerFd, commandFd, m_readerWake.Fd(), timeoutMs,
                                   found);
            shut = shut || found.aShut;
        }
        m_beats.fetch_add(1, std::memory_order_relaxed);
        if (ending())
            break;
        if (awaitingCommands)
            continue;
        // Only this thread touches m_pooled while it runs. Held datagrams are placed by the
        // next round; should clocks disagree so far that they fill a receive's room, they go
        // on in their own order first rather than be lost.
        if (m_pooled->Count() > CPooledBatch::kCapacity - CPooledBatch::kSize) {
            std::lock_guard<std::mutex> lock(m_mutex);
            order.HandOn(*m_pooled, true, run, command);
        }
        const int64_t receiveBegan = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
        // An older socket on the port first, until it is empty (see AdoptOlder).
        const bool fromOlder = !m_older.empty();
        const int from = fromOlder ? m_older.front().fd : m_readerFd;
        int received = m_pooled->Receive(from);
        const int err = errno;
        // Counted before anything else: they may be held over rounds to place a command.
        if (received > 0 && m_takenCallback)
            m_takenCallback(std::size_t(received));
        // Emptying an older socket says nothing of the adopted one, not read up to these yet:
        // its clock and the commands after it must not be placed as if it were.
        bool olderEmptied = fromOlder && m_pooled->Drained();
        bool drained = !fromOlder && m_pooled->Drained();
        if (commands)
            LookForCommands(*commands, order.Taken(), beforeLastLook);
        SampleClocks(order, drained);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ending())
            break;
        if (!fromOlder && received < 0 && (err == EBADF || err == ENOTSOCK || err == EINVAL))
            break; // the socket is gone
        if (shut && !shutTold) {
            shutTold = true;
            Text("\n\tWARNING: The socket on UDP port " + std::to_string(m_port.load()) +
                 " was shut for receiving before this process took it over (an earlier version "
                 "of the logger did so when it stopped): it is read every " +
                 std::to_string(kShutLookMs) + " ms instead of when a datagram arrives.");
        }
        if (m_pooled->NoRoom()) {
            received = DeliverUnpooled(from);
            (fromOlder ? olderEmptied : drained) = received < int(platform::DatagramBatch::kSize);
        }
        if (olderEmptied) // closed; the next round goes on with the next socket at once
            CloseOlderFront();
        more = !drained;
        if (draining && !fromOlder) // an older socket holds no more than it held at the start
            drainLeft = drained || received <= 0
                            ? 0
                            : drainLeft - std::min(drainLeft, std::size_t(received));
        if (catchingUp)
            catchUpLeft -= std::min(catchUpLeft, std::size_t(std::max(received, 1)));
        holding = commands && commands->OlderServes(this); // lock order: this one's, then theirs
        if (holding)
            order.Hold(*m_pooled);
        else
            order.HandOn(*m_pooled, drained, run, command);
        if (!holding && drained && m_pooled->Count() == 0)
            m_handedOnBefore.store(receiveBegan, std::memory_order_release);
        pause = !holding && drained && !order.Carrying()
                    ? pacing.AfterRound(CRoundPacing::Clock::now(), std::max(received, 0))
                    : std::chrono::microseconds(0);
    }
    // A command already taken off its socket is never lost, nor a datagram received: the
    // first hand-over places the carried commands, the second those taken last.
    std::lock_guard<std::mutex> lock(m_mutex);
    order.HandOn(*m_pooled, true, run, command);
    order.HandOn(*m_pooled, true, run, command);
}

void CUdpReceiver::CCore::LookForCommands(CCore& commands, std::vector<SCommandSentence>& taken,
                                          uint64_t& beforeLastLook) {
    const uint64_t beforeLook = KernelDrops();
    const std::size_t had = taken.size();
    const bool emptied = commands.TakeCommands(this, taken);
    if (taken.size() > had) {
        const uint64_t afterLook = KernelDrops();
        for (std::size_t i = had; i < taken.size(); ++i) {
            taken[i].dropsEarliest = beforeLastLook;
            taken[i].dropsLatest = afterLook;
        }
    }
    // A look that left commands behind says nothing of when they came.
    if (emptied)
        beforeLastLook = beforeLook;
}

void CUdpReceiver::CCore::SampleClocks(COrderedHandOn& order, bool dataEmptied) {
    using namespace std::chrono;
    const auto realBefore = system_clock::now();
    const auto mono = steady_clock::now();
    const auto realAfter = system_clock::now();
    auto ns = [](auto t) { return duration_cast<nanoseconds>(t.time_since_epoch()).count(); };
    order.SampleClocks(ns(realBefore), ns(mono), ns(realAfter), dataEmptied);
}

namespace {

// Set on the reader's thread while a batch of pooled datagrams is handed on.
thread_local const int64_t* tBatchTimes = nullptr;

} // namespace

const int64_t* CUdpReceiver::BatchReceiveTimes() {
    return tBatchTimes;
}

void CUdpReceiver::CCore::DeliverRun(std::size_t first, std::size_t count) {
    if (count == 0)
        return;
    struct STimes {
        explicit STimes(const int64_t* times) { tBatchTimes = times; }
        ~STimes() { tBatchTimes = nullptr; }
    } times(m_pooled->Times() + first);
    std::size_t lengths[CPooledBatch::kCapacity];
    for (std::size_t i = 0; i < count; ++i) {
        lengths[i] = m_pooled->Lengths()[first + i];
        if (lengths[i] != 0 && !Allowed(m_pooled->Sender(first + i)))
            lengths[i] = 0; // nobody wants an empty datagram
    }
    CallBatch(m_pooled->Buffers() + first, lengths, count, true);
}

int CUdpReceiver::CCore::DeliverUnpooled(int fd) {
    const int received = m_batch.Receive(fd);
    const std::size_t count = received > 0 ? std::size_t(received) : 0;
    if (count != 0 && m_takenCallback)
        m_takenCallback(count);
    unsigned char* buffers[platform::DatagramBatch::kSize];
    std::size_t lengths[platform::DatagramBatch::kSize];
    for (std::size_t i = 0; i < count; ++i) {
        buffers[i] = const_cast<unsigned char*>(m_batch.Buffer(unsigned(i)).data());
        lengths[i] = Allowed(m_batch.Sender(unsigned(i))) ? m_batch.Length(unsigned(i)) : 0;
    }
    if (count != 0)
        CallBatch(buffers, lengths, count, false);
    return received;
}

void CUdpReceiver::CCore::CallBatch(unsigned char** buffers, const std::size_t* lengths,
                                    std::size_t count, bool pooled) {
    if (!m_batchCallback)
        return;
    try {
        m_batchCallback(buffers, lengths, count, pooled);
    } catch (const std::exception& e) {
        Text(std::string("\n\tERROR: Datagram not handled: ") + e.what());
    } catch (...) {
        Text("\n\tERROR: Datagram not handled");
    }
}

bool CUdpReceiver::CCore::TakeCommands(const CCore* server, std::vector<SCommandSentence>& into) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped || m_pollFd < 0 || m_servers.empty() || m_servers.back() != server)
        return false;
    // Older sockets first, each read empty and closed: what waits there came first.
    while (!m_older.empty()) {
        int taken;
        do {
            taken = m_batch.Receive(m_older.front().fd);
            TakeBatch(taken, into);
        } while (taken == int(platform::DatagramBatch::kSize));
        CloseOlderFront();
    }
    int received;
    int err;
    do {
        received = m_batch.Receive(m_pollFd);
        err = errno;
        TakeBatch(received, into);
    } while (received == int(platform::DatagramBatch::kSize));
    return received >= 0 || err == EAGAIN || err == EWOULDBLOCK;
}

void CUdpReceiver::CCore::TakeBatch(int received, std::vector<SCommandSentence>& into) {
    for (int i = 0; i < received; ++i) {
        const std::size_t count = m_batch.Length(unsigned(i));
        if (count == 0 || !Allowed(m_batch.Sender(unsigned(i))))
            continue;
        const unsigned char* bytes = m_batch.Buffer(unsigned(i)).data();
        into.push_back({m_batch.ReceivedAt(unsigned(i)), {bytes, bytes + count}});
    }
}

namespace {

// Set on the reader's thread while a command's callback runs (see KernelDropsAtCommand).
thread_local const SCommandSentence* tHanding = nullptr;

} // namespace

bool CUdpReceiver::KernelDropsAtCommand(uint64_t* earliest, uint64_t* latest) {
    if (tHanding) {
        *earliest = tHanding->dropsEarliest;
        *latest = tHanding->dropsLatest;
    }
    return tHanding != nullptr;
}

void CUdpReceiver::CCore::HandCommand(const SCommandSentence& command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_datagramCallback || command.data.empty())
        return;
    struct SHanding {
        explicit SHanding(const SCommandSentence& c) { tHanding = &c; }
        ~SHanding() { tHanding = nullptr; }
    } handing(command);
    if (!m_commandBuffer)
        m_commandBuffer = std::make_unique<ReceiveBuffer>();
    std::copy(command.data.begin(), command.data.end(), m_commandBuffer->begin());
    try {
        m_datagramCallback(*m_commandBuffer, command.data.size());
    } catch (const std::exception& e) {
        Text(std::string("\n\tERROR: Datagram not handled: ") + e.what());
    } catch (...) {
        Text("\n\tERROR: Datagram not handled");
    }
}
