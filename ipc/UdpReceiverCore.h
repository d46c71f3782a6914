// The internals of a UDP receiver: shared with the completions queued on the I/O context and,
// while it receives into a pool, with its reader thread (UdpReceiverReader.cpp).
#pragma once

#include "ipc/UdpReceiver.h"

#include "ipc/DropCounter.h"
#include "ipc/LocalSenders.h"
#include "ipc/OrderedHandOn.h"
#include "ipc/PooledBatch.h"
#include "ipc/ReceiveSocket.h"
#include "ipc/TextFields.h"
#include "platform/DatagramSocket.h"
#include "platform/PollWake.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Everything of a receiver that a queued completion may still touch after the receiver is gone.
// All mutable state is guarded by m_mutex; the counters read from other threads are atomic.
class CUdpReceiver::CCore : public std::enable_shared_from_this<CCore> {
    using udp = boost::asio::ip::udp;
    using error_code = boost::system::error_code;

  public:
    explicit CCore(boost::asio::io_context& io) : m_socket(io) {
        error_code ec;
        m_socket.open(udp::v4(), ec); // a failure shows again, with its text, at start
    }
    ~CCore() {
        if (m_reader.joinable()) {
            m_readerStop = true;
            m_readerWake.Signal();
            m_reader.join();
        }
        platform::CloseDescriptor(m_readerFd);
        CloseOlder();
    }

    void SetDatagramCallback(DatagramCallback cb) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_datagramCallback = std::move(cb);
        m_batchCallback = nullptr;
        m_takenCallback = nullptr;
        m_pool = nullptr;
    }

    void SetTextCallback(TextCallback cb) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_textCallback = std::move(cb);
    }

    void SetForeignSenderCallback(TextCallback cb) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_foreignSenderCallback = std::move(cb);
    }

    void SetBatchCallback(CDatagramPool* pool, BatchCallback cb, TakenCallback taken) {
        // The reader owns the buffers it received into: it ends before they change hands.
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pool = pool;
        m_batchCallback = std::move(cb);
        m_takenCallback = std::move(taken);
        m_datagramCallback = nullptr;
        if (!m_stopped && m_port != 0) {
            ++m_generation; // the wait already armed finds nothing to do
            StartReader();
        }
    }

    void SetServedInOrder(std::shared_ptr<CCore> commands) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands = std::move(commands);
    }

    bool StartOnPort(uint16_t port, std::string* error) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        error_code ec;
        if (!m_socket.is_open())
            m_socket.open(udp::v4(), ec);
        if (ec)
            return Fail(error, ipc::StepError("open", ec));
        std::string failure;
        if (!ipc::BindReceiveSocket(m_socket, std::to_string(port), true, TextSink(), failure))
            return Fail(error, failure);
        if (!SetReceiveBuffer(failure))
            return Fail(error, failure);
        Text("UDP receive starting");
        BeginReceiving();
        return true;
    }

    bool StartEndpoint(const std::string& text, bool freshSocket, std::string* error) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        return StartEndpointLocked(text, freshSocket, error);
    }

    void Stop(bool drain = false) {
        StopReader(drain);
        std::lock_guard<std::mutex> lock(m_mutex);
        StopLocked();
    }

    bool Restart(uint16_t port) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        StopLocked();
        return StartEndpointLocked(":" + std::to_string(port), true, nullptr);
    }

    uint16_t LocalPort() const { return m_port.load(); }
    void SetLocalSendersOnly(bool on) { m_localSendersOnly = on; }
    uint64_t KernelDrops() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_drops.Read(ReceivingFd());
        ReadOlderDrops();
        return m_drops.Total();
    }
    int ReceiveBufferBytes() const { return m_receiveBufferBytes.load(); }

    void Adopt(int fd, uint32_t dropsBefore) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        error_code ec;
        m_socket.close(ec);
        m_socket.assign(udp::v4(), fd, ec);
        m_adoptedDrops = ec ? 0 : dropsBefore;
        if (ec)
            platform::CloseDescriptor(fd); // the start binds a socket of its own then
    }

    void AdoptOlder(std::vector<int> fds) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : fds) {
            platform::EnableReceiveTimes(fd); // for what still comes to it
            uint32_t drops = 0;               // counted from here, as the adopted socket's
            platform::ReadDropCounter(fd, &drops);
            m_older.push_back({fd, drops});
        }
    }

    int Descriptor() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped ? -1 : ReceivingFd();
    }

  private:
    // Hands a text to the text callback, if there is one; the trace must never stop a receiver.
    void Text(const std::string& text) { Text(m_textCallback, text); }
    // Text as a callback for the set-up steps, which run under m_mutex.
    TextCallback TextSink() {
        return [this](const std::string& text) { Text(text); };
    }
    static void Text(const TextCallback& callback, const std::string& text) {
        if (!callback)
            return;
        try {
            callback(text);
        } catch (...) {
        }
    }

    static bool Fail(std::string* error, const std::string& text) {
        if (error)
            *error = text;
        return false;
    }

    static bool Failed(std::string& failure, const std::string& text) {
        failure = text;
        return false;
    }

    bool StartEndpointLocked(const std::string& text, bool freshSocket, std::string* error) {
        const std::vector<std::string> fields = ipc::SplitFields(text, ':');
        if (fields.size() < 2)
            return Fail(error, "invalid vector subscript");
        std::string failure;
        if (!StartEndpointSteps(ipc::Trimmed(fields[0]), ipc::Trimmed(fields[1]), freshSocket,
                                failure)) {
            Text(failure);
            return Fail(error, failure);
        }
        return true;
    }

    // The steps after the split; false with the failure's text, the later steps not done.
    bool StartEndpointSteps(const std::string& group, const std::string& portText, bool freshSocket,
                            std::string& failure) {
        error_code ec;
        if (freshSocket || !m_socket.is_open()) {
            udp::socket fresh(m_socket.get_executor());
            fresh.open(udp::v4(), ec);
            if (ec)
                return Failed(failure, ipc::StepError("open", ec));
            m_drops.Retire(ReceivingFd());
            m_socket.close(ec); // cancels the old socket's receive
            m_socket = std::move(fresh);
            m_adoptedDrops = 0;
        }
        if (!ipc::BindReceiveSocket(m_socket, portText, false, TextSink(), failure) ||
            !ipc::JoinGroup(m_socket, group, failure))
            return false;
        if (!SetReceiveBuffer(failure))
            return false;
        Text("Logging starting");
        BeginReceiving();
        return true;
    }

    // The receive times and the receive buffer, whose size granted is reported once.
    bool SetReceiveBuffer(std::string& failure) {
        int reported = 0;
        std::string warning;
        if (!ipc::PrepareReceiveSocket(m_socket.native_handle(), reported, warning, failure))
            return false;
        m_receiveBufferBytes = reported;
        Text(warning);
        return true;
    }

    void BeginReceiving() {
        error_code ec;
        const udp::endpoint local = m_socket.local_endpoint(ec);
        m_port = ec ? 0 : local.port();
        m_drops.NewSocket(m_adoptedDrops);
        m_adoptedDrops = 0;
        // A command waiting before the first look came after this socket began, not after the
        // reader's first look: the reader may start long after (a stopped process).
        m_beforeLastLook = m_drops.Total();
        m_stopped = false;
        ++m_generation;
        m_pollFd = m_socket.native_handle();
        m_begun.store(true, std::memory_order_release);
        m_armed = false;
        if (m_pool && m_batchCallback)
            StartReader();
        else if (m_servers.empty())
            ArmReceive();
    }

    // Receiving into the pool has a thread of its own that never waits for a job or the disk,
    // only for its sockets: while writes stall, datagrams wait in the pool, not in the socket's
    // buffer. Under m_mutex.
    void StartReader();

    // Ends the reader and waits for it; not under m_mutex, which the reader takes. drain: the
    // reader first takes what waits in the socket.
    void StopReader(bool drain = false);

    // Waits for either socket, takes what the data socket holds, then what the command socket
    // holds, and hands both on in the order the kernel received them. A command is placed once
    // the data socket was read after it up to its time (emptied, or a later datagram seen):
    // until then it is carried, and the datagrams received after it are held.
    void ReadLoop(CCore* commands);

    // After the sockets are read: every stamp taken so far lies before this sample.
    static void SampleClocks(COrderedHandOn& order, bool dataEmptied);
    // Takes what waits on commands' socket into taken, each command with this receiver's drops
    // read before the previous look that emptied that socket and after this one (reader's
    // thread).
    void LookForCommands(CCore& commands, std::vector<SCommandSentence>& taken,
                         uint64_t& beforeLastLook);

    // Hands datagrams first .. first + count - 1 in hand to the batch callback.
    void DeliverRun(std::size_t first, std::size_t count);

    // With no buffer of the pool free, the socket is still drained, into the receiver's own
    // buffers: those datagrams are counted as lost, not left to the socket's buffer.
    int DeliverUnpooled(int fd);
    // The commands of a receive of received datagrams into m_batch, onto into. Under m_mutex.
    void TakeBatch(int received, std::vector<SCommandSentence>& into);

    void CallBatch(unsigned char** buffers, const std::size_t* lengths, std::size_t count,
                   bool pooled);

    // False, with the warning, for a sender this receiver must not take datagrams from.
    bool Allowed(const sockaddr_in& sender) {
        if (!m_localSendersOnly || m_localSenders.IsLocal(sender.sin_addr.s_addr))
            return true;
        const std::string text = "\n\tWARNING: Datagram from " + ipc::SenderText(sender) +
                                 " dropped: the sender is not on this machine";
        Text(m_foreignSenderCallback ? m_foreignSenderCallback : m_textCallback, text);
        return false;
    }

  public:
    // While a reader serves this receiver in order, the socket is read on that reader's thread
    // only, never on the I/O context. During a port move two readers overlap: the one that
    // joined last takes the commands, placed among its own datagrams, and it hands on nothing
    // until the older one has stopped, so that nothing it holds goes before what that one
    // hands on, and each command is counted on top of the older socket's final drops.
    void ServeInOrder(const CCore* server, bool on) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (on)
            m_servers.push_back(server);
        else
            m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), server),
                            m_servers.end());
        if (m_servers.empty() && !m_stopped && m_pollFd >= 0 && !m_armed)
            ArmReceive();
    }

    // Takes what waits on the socket for server, without waiting (reader's thread). Commands
    // from senders not allowed are dropped here, with their warning. True when the socket was
    // emptied: what it holds next arrived after this call began. Nothing for a server that is
    // not the last to join.
    bool TakeCommands(const CCore* server, std::vector<SCommandSentence>& into);

    // The socket server waits on beside its own, else -1 (not receiving, or not its turn).
    int PollFdFor(const CCore* server) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_servers.empty() && m_servers.back() == server ? m_pollFd.load() : -1;
    }

    // True while a server that joined before server still hands on.
    bool OlderServes(const CCore* server) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_servers.empty() && m_servers.front() != server;
    }

    // True once the socket began receiving (any thread): until then a command may wait in it
    // unseen (a kept socket at a restart), so nothing after it may be handed on.
    bool Begun() const { return m_begun.load(std::memory_order_acquire); }

    // KernelDrops as last read, without the system call or the lock (any thread).
    uint64_t KernelDropsRead() const { return m_drops.Total(); }

    // Hands a command taken by TakeCommands to the datagram callback (reader's thread), its
    // drops readable there through KernelDropsAtCommand.
    void HandCommand(const SCommandSentence& command);

    // The socket to wait on while receiving on the I/O context, else -1 (any thread).
    int PollFd() const { return m_pollFd.load(); }

    // Rounds of the reader, one at least every kBeatMs while it lives (any thread).
    uint64_t Beats() const { return m_beats.load(std::memory_order_relaxed); }
    int64_t HandedOnBefore() const { return m_handedOnBefore.load(std::memory_order_acquire); }

  private:
    void StopLocked() {
        m_pollFd = -1;
        m_armed = false;
        m_stopped = true;
        ++m_generation; // a completion already queued for the old socket must not re-arm
        m_port = 0;
        m_drops.Retire(ReceivingFd());
        error_code ec;
        m_socket.close(ec);
        if (ec)
            std::cerr << ipc::StepError("close", ec) << std::endl;
        CloseOlder();
    }

    // Closes the older sockets not read empty (a stop before the reader got to them).
    void CloseOlder() {
        for (const SOlderSocket& older : m_older)
            platform::CloseDescriptor(older.fd);
        m_older.clear();
    }

    // The first older socket is empty: its last drops counted, closed. Under m_mutex.
    void CloseOlderFront() {
        ReadOlderDrops();
        platform::CloseDescriptor(m_older.front().fd);
        m_older.erase(m_older.begin());
    }

    // Adds what the older sockets dropped since last read to the count. Under m_mutex.
    void ReadOlderDrops() {
        for (SOlderSocket& older : m_older) {
            uint32_t drops = older.drops;
            if (platform::ReadDropCounter(older.fd, &drops))
                m_drops.Add(drops - older.drops); // wraps safely
            older.drops = drops;
        }
    }

    // One wait for readability outstanding, or one drain posted, never both: so the
    // completions of a receiver never run at once, without a strand, whatever thread runs them.
    void ArmReceive() {
        m_armed = true;
        const uint64_t generation = m_generation;
        m_socket.async_wait(udp::socket::wait_read,
                            [self = shared_from_this(), generation](error_code ec) {
                                self->OnReadable(generation, ec);
                            });
    }

    void OnReadable(uint64_t generation, const error_code& ec) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation || m_stopped)
            return; // a stopped or replaced socket
        m_armed = false;
        if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor)
            return;
        if (!m_servers.empty())
            return; // a reader takes what the socket holds, in order with its own
        if (!ec && Drain()) {
            // A full batch: more may wait. Go on draining without another round through the
            // reactor, queued behind whatever the other receiver has pending.
            boost::asio::post(m_socket.get_executor(), [self = shared_from_this(), generation] {
                self->OnReadable(generation, error_code());
            });
            return;
        }
        ArmReceive(); // also after a receive error: it is passed over and receiving goes on
    }

    // Receives what the socket holds, at most one batch, and delivers it in order; true when the
    // batch was full.
    bool Drain() {
        const int received = m_batch.Receive(m_socket.native_handle());
        for (int i = 0; i < received; ++i)
            Deliver(static_cast<unsigned>(i));
        return received == static_cast<int>(platform::DatagramBatch::kSize);
    }

    void Deliver(unsigned index) {
        const std::size_t count = m_batch.Length(index);
        if (count == 0)
            return;
        if (!Allowed(m_batch.Sender(index)))
            return;
        if (!m_datagramCallback)
            return;
        try {
            m_datagramCallback(m_batch.Buffer(index), count);
        } catch (const std::exception& e) {
            Text(std::string("\n\tERROR: Datagram not handled: ") + e.what());
        } catch (...) {
            Text("\n\tERROR: Datagram not handled");
        }
    }

    // The socket datagrams are received from now, -1 for none.
    int ReceivingFd() {
        return m_readerFd >= 0 ? m_readerFd : m_socket.is_open() ? m_socket.native_handle() : -1;
    }

    udp::socket m_socket;                   // the receiving socket, IPv4
    std::mutex m_mutex;                     // serialises callers' threads with the I/O thread
    DatagramCallback m_datagramCallback;    // gets every datagram
    BatchCallback m_batchCallback;          // gets every batch received into m_pool
    TakenCallback m_takenCallback;          // hears of each receive's count (the reader's own)
    CDatagramPool* m_pool = nullptr;        // buffers of m_batchCallback's batches
    std::unique_ptr<CPooledBatch> m_pooled; // m_reader's datagrams in hand and spare buffers
    std::thread m_reader;                   // receives into m_pool while it is set
    std::atomic<bool> m_readerStop{false};  // tells m_reader to end
    std::atomic<bool> m_readerDrain{false}; // and to empty the socket before it does
    int m_readerFd = -1; // the socket m_reader receives from, taken out of m_socket; owned
    platform::PollWake m_readerWake;     // ends m_reader's wait, its socket left as it is
    std::shared_ptr<CCore> m_commands;   // its sentences are handed on in order with this one's
    std::shared_ptr<CCore> m_servedNow;  // m_commands as m_reader serves it
    std::vector<const CCore*> m_servers; // readers that serve this receiver in order, by age
    bool m_armed = false;                // a wait for readability is outstanding
    std::unique_ptr<ReceiveBuffer> m_commandBuffer; // a carried command as the callback takes it
    std::atomic<uint64_t> m_beats{0};               // rounds of m_reader
    std::atomic<int64_t> m_handedOnBefore{0};       // see CUdpReceiver::HandedOnBefore
    std::atomic<int> m_pollFd{-1};        // m_socket's descriptor while it receives on the context
    TextCallback m_textCallback;          // gets progress and error texts
    TextCallback m_foreignSenderCallback; // gets the foreign-sender warnings, if set
    bool m_stopped = false;               // set by Stop; cleared when receiving starts again
    uint64_t m_generation = 0;            // tells a current completion from a stale one
    CLocalSenders m_localSenders;         // addresses of this machine
    CDropCounter m_drops;                 // datagrams the system dropped, over all sockets
    platform::DatagramBatch m_batch;      // the receive buffers, reused
    std::atomic<bool> m_localSendersOnly{false}; // drop senders that are not on this machine
    std::atomic<uint16_t> m_port{0};             // bound port while receiving
    uint32_t m_adoptedDrops = 0; // drop counter of a socket taken over, when it was taken
    // Drops before the last look that emptied the command socket: what a command taken by the
    // next look counts from. The reader's; set when the socket begins, no reader running.
    uint64_t m_beforeLastLook = 0;
    std::atomic<bool> m_begun{false}; // see Begun
    // Older sockets on the port, read empty before the socket (AdoptOlder). A running data
    // reader reads the first one's descriptor without the lock; every change is under m_mutex,
    // and only that reader removes one while it runs.
    struct SOlderSocket {
        int fd;         // owned
        uint32_t drops; // its drop counter when last read
    };
    std::vector<SOlderSocket> m_older;
    std::atomic<int> m_receiveBufferBytes{0}; // SO_RCVBUF as read back
};
