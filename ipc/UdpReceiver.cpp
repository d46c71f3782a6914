#include "ipc/UdpReceiver.h"

#include "ipc/DatagramPool.h"
#include "ipc/LocalSenders.h"
#include "ipc/TextFields.h"
#include "platform/DatagramSocket.h"
#include "platform/Interfaces.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using boost::asio::ip::udp;
using boost::system::error_code;

// Asked for the socket's receive buffer, so that bursts wait while the I/O thread is busy.
constexpr int kReceiveBufferAsked = 32000000;

// "step: system text", the form every failing socket step is reported in.
std::string StepError(const char* step, const error_code& ec) {
    return std::string(step) + ": " + ec.message();
}

std::string StepErrno(const char* step, int err) {
    return StepError(step, error_code(err, boost::system::system_category()));
}

std::string SenderText(const sockaddr_in& sender) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sender.sin_port));
}

} // namespace

// Everything of a receiver that a queued completion may still touch after the receiver is gone.
// All mutable state is guarded by m_mutex; the counters read from other threads are atomic.
class CUdpReceiver::CCore : public std::enable_shared_from_this<CCore> {
  public:
    explicit CCore(boost::asio::io_context& io) : m_socket(io) {
        error_code ec;
        m_socket.open(udp::v4(), ec); // a failure shows again, with its text, at start
    }
    ~CCore() {
        if (m_reader.joinable()) {
            m_readerStop = true;
            platform::WakeReceiver(m_readerFd);
            m_reader.join();
        }
        platform::CloseDescriptor(m_readerFd);
    }

    void SetDatagramCallback(DatagramCallback cb) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_datagramCallback = std::move(cb);
        m_batchCallback = nullptr;
        ReleaseSpares();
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

    void SetBatchCallback(CDatagramPool* pool, BatchCallback cb) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReleaseSpares();
        m_pool = pool;
        m_batchCallback = std::move(cb);
        m_datagramCallback = nullptr;
        if (!m_stopped && m_port != 0) {
            ++m_generation; // the wait already armed finds nothing to do
            StartReader();
        }
    }

    void SetServedFirst(std::shared_ptr<CCore> first) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_first = std::move(first);
    }

    bool StartOnPort(uint16_t port, std::string* error) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        error_code ec;
        if (!m_socket.is_open())
            m_socket.open(udp::v4(), ec);
        if (ec)
            return Fail(error, StepError("open", ec));
        Text("Set reuse_address to true");
        m_socket.set_option(udp::socket::reuse_address(true), ec);
        if (ec)
            return Fail(error, StepError("set_option", ec));
        Text("Bind to input port " + std::to_string(port));
        if (PortHeldElsewhere(port))
            return Fail(error, StepError("bind", boost::asio::error::address_in_use));
        m_socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
        if (ec)
            return Fail(error, StepError("bind", ec));
        Text("Bound to input port");
        std::string failure;
        if (!SetReceiveBuffer(failure))
            return Fail(error, failure);
        Text("UDP receive starting");
        BeginReceiving();
        return true;
    }

    // Reuse-address lets a second socket bind a port that another (a second logger) already
    // holds with the same option, and the two then split the datagrams without a word. A bind
    // without the option tells whether anybody holds the port.
    bool PortHeldElsewhere(uint16_t port) {
        if (port == 0)
            return false;
        udp::socket probe(m_socket.get_executor());
        error_code ec;
        probe.open(udp::v4(), ec);
        if (!ec)
            probe.bind(udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
        return ec == boost::asio::error::address_in_use;
    }

    bool StartEndpoint(const std::string& text, bool freshSocket, std::string* error) {
        StopReader();
        std::lock_guard<std::mutex> lock(m_mutex);
        return StartEndpointLocked(text, freshSocket, error);
    }

    void Stop() {
        StopReader();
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
    // The socket's counter is read when asked (and before a socket is closed), not with every
    // datagram or drain: the count is wanted now and then, the system calls would cost always.
    uint64_t KernelDrops() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReadDropCounter();
        return m_kernelDrops.load();
    }
    int ReceiveBufferBytes() const { return m_receiveBufferBytes.load(); }

  private:
    // Hands a text to the text callback, if there is one; the trace must never stop a receiver.
    void Text(const std::string& text) { Text(m_textCallback, text); }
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
                return Failed(failure, StepError("open", ec));
            RetireDropCounter();
            m_socket.close(ec); // cancels the old socket's receive
            m_socket = std::move(fresh);
        }
        Text("Set reuse_address to true");
        m_socket.set_option(udp::socket::reuse_address(true), ec);
        if (ec)
            return Failed(failure, StepError("set_option", ec));
        Text("Bind to input port " + portText);
        int32_t number = 0;
        if (!ipc::ReadInt32(portText, number, &failure))
            return false;
        const auto port = static_cast<uint16_t>(number); // the low 16 bits
        m_socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
        if (ec)
            return Failed(failure, StepError("bind", ec));
        Text("Bound to input port");
        if (!group.empty()) {
            const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(group, ec);
            if (ec)
                return Failed(failure, StepError("make_address_v4", ec));
            // Any other address is accepted and not used: the socket stays on all addresses.
            if (address.is_multicast() && !JoinOnEthernetAdapters(address, failure))
                return false;
        }
        if (!SetReceiveBuffer(failure))
            return false;
        Text("Logging starting");
        BeginReceiving();
        return true;
    }

    // Membership of the group on the first IPv4 address of every Ethernet adapter that has one.
    bool JoinOnEthernetAdapters(const boost::asio::ip::address_v4& group, std::string& failure) {
        for (const platform::SEthernetAdapter& adapter : platform::EthernetAdapters()) {
            if (adapter.firstAddress == "0.0.0.0")
                continue;
            error_code ec;
            const boost::asio::ip::address_v4 interface =
                boost::asio::ip::make_address_v4(adapter.firstAddress, ec);
            if (!ec)
                m_socket.set_option(boost::asio::ip::multicast::join_group(group, interface), ec);
            if (ec)
                return Failed(failure, StepError("set_option", ec));
        }
        return true;
    }

    // Linux caps SO_RCVBUF at net.core.rmem_max, far below what is asked; SO_RCVBUFFORCE passes
    // the cap where the process may. The size granted is reported once so an operator sees it.
    bool SetReceiveBuffer(std::string& failure) {
        const int fd = m_socket.native_handle();
        const int asked = kReceiveBufferAsked;
        if (int err = platform::ForceReceiveBuffer(fd, asked))
            return Failed(failure, StepErrno("set_option", err));
        const int reported = platform::ReceiveBufferReported(fd);
        m_receiveBufferBytes = reported;
        const int granted = reported / 2; // Linux reports twice the size it set
        if (granted < asked)
            Text("\n\tWARNING: Receive buffer is " + std::to_string(granted) +
                 " bytes, below the " + std::to_string(asked) +
                 " bytes asked: bursts of datagrams may be dropped (raise net.core.rmem_max)");
        else
            Text("Receive buffer is " + std::to_string(granted) + " bytes");
        return true;
    }

    void BeginReceiving() {
        error_code ec;
        const udp::endpoint local = m_socket.local_endpoint(ec);
        m_port = ec ? 0 : local.port();
        m_lastOverflowCount = 0;
        m_stopped = false;
        ++m_generation;
        m_pollFd = m_socket.native_handle();
        if (m_pool && m_batchCallback)
            StartReader();
        else
            ArmReceive();
    }

    // Receiving into the pool has a thread of its own that waits in the receive itself: one
    // system call per batch, where the I/O context's reactor would take three. Under m_mutex.
    void StartReader() {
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
        if (int err = platform::SetBlocking(m_readerFd))
            Text(StepErrno("fcntl", err)); // receives then return at once, and the loop spins
        m_readerStop = false;
        m_reader = std::thread([this] { ReadLoop(); });
    }

    // Ends the reader and waits for it; not under m_mutex, which the reader takes.
    void StopReader() {
        std::thread reader;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_reader.joinable())
                return;
            m_readerStop = true;
            platform::WakeReceiver(m_readerFd);
            reader = std::move(m_reader);
        }
        reader.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        RetireDropCounter();
        platform::CloseDescriptor(m_readerFd);
        m_readerFd = -1;
        ReleaseSpares();
    }

    void ReadLoop() {
        std::shared_ptr<CCore> served;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            served = m_first;
        }
        while (!m_readerStop.load()) {
            // What waits on the receiver served first goes on first: a command sent before a
            // datagram is queued before it, as when one thread served both sockets.
            // A receiver not started yet (-1) is left out of the wait, and looked at once it is.
            const int first = served ? served->PollFd() : -1;
            bool ready = true;
            bool firstReady = false;
            if (served && platform::WaitReadable(m_readerFd, first, &ready, &firstReady) == 0 &&
                (firstReady || (first < 0 && served->PollFd() >= 0)))
                served->DrainNow();
            else if (served)
                served->AwaitDrain();
            if (!ready)
                continue;
            // Only this thread touches the spare buffers while it runs.
            const int received = ReceiveIntoPool(m_readerFd, !served);
            const int err = errno;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_readerStop.load())
                break;
            if (received < 0 && (err == EBADF || err == ENOTSOCK || err == EINVAL))
                break; // the socket is gone
            DeliverPooled(received);
            served = m_first;
        }
    }

    // A command leaves its socket only under m_mutex: once the lock is had, one that the I/O
    // thread took before the data socket was looked at is queued, ahead of the datagrams.
    void AwaitDrain() { std::lock_guard<std::mutex> lock(m_mutex); }

    // The socket to wait on while receiving on the I/O context, else -1 (any thread).
    int PollFd() const { return m_pollFd.load(); }

    // Hands on what the socket holds now, on the calling thread (for a receiver that serves this
    // one first).
    void DrainNow() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || !m_socket.is_open())
            return;
        while (Drain()) {
        }
    }

    void StopLocked() {
        m_pollFd = -1;
        m_stopped = true;
        ++m_generation; // a completion already queued for the old socket must not re-arm
        m_port = 0;
        RetireDropCounter();
        error_code ec;
        m_socket.close(ec);
        if (ec)
            std::cerr << StepError("close", ec) << std::endl;
    }

    // One wait for readability outstanding, or one drain posted, never both: so the
    // completions of a receiver never run at once, without a strand, whatever thread runs them.
    void ArmReceive() {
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
        if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor)
            return;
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
        if (m_pool && m_batchCallback)
            return DrainIntoPool();
        const int received = m_batch.Receive(m_socket.native_handle());
        for (int i = 0; i < received; ++i)
            Deliver(static_cast<unsigned>(i));
        return received == static_cast<int>(platform::DatagramBatch::kSize);
    }

    // The same straight into buffers of the pool, handed on as one batch; when the pool has none
    // free, into the receiver's own buffers, which the callback cannot keep. The buffers not
    // filled stay with the receiver for the next receive.
    bool DrainIntoPool() { return DeliverPooled(ReceiveIntoPool(m_socket.native_handle(), false)); }

    // Receives into the spare buffers, taking more from the pool when half are used; when the
    // pool has none, into the receiver's own buffers.
    int ReceiveIntoPool(int fd, bool wait) {
        constexpr std::size_t kSize = platform::DatagramBatch::kSize;
        if (m_spareCount < kSize / 2)
            m_spareCount += m_pool->Take(kSize - m_spareCount, m_spare + m_spareCount);
        return m_spareCount != 0 ? m_batch.ReceiveInto(fd, m_spare, unsigned(m_spareCount),
                                                       CDatagramPool::kBufferBytes, wait)
                                 : m_batch.Receive(fd, wait);
    }

    // Hands a receive batch on; the buffers not filled stay with the receiver for the next
    // receive. True when the batch was full.
    bool DeliverPooled(int received) {
        constexpr std::size_t kSize = platform::DatagramBatch::kSize;
        const bool pooled = m_spareCount != 0;
        const std::size_t count = received > 0 ? static_cast<std::size_t>(received) : 0;
        unsigned char* buffers[kSize];
        std::size_t lengths[kSize];
        for (std::size_t i = 0; i < count; ++i) {
            buffers[i] = pooled ? m_spare[i]
                                : const_cast<unsigned char*>(m_batch.Buffer(unsigned(i)).data());
            lengths[i] = m_batch.Length(unsigned(i));
            const sockaddr_in& sender = m_batch.Sender(unsigned(i));
            if (lengths[i] != 0 && m_localSendersOnly &&
                !m_localSenders.IsLocal(sender.sin_addr.s_addr)) {
                const std::string text = "\n\tWARNING: Datagram from " + SenderText(sender) +
                                         " dropped: the sender is not on this machine";
                Text(m_foreignSenderCallback ? m_foreignSenderCallback : m_textCallback, text);
                lengths[i] = 0; // nobody wants an empty datagram
            }
        }
        if (count != 0 && m_batchCallback) {
            try {
                m_batchCallback(buffers, lengths, count, pooled);
            } catch (const std::exception& e) {
                Text(std::string("\n\tERROR: Datagram not handled: ") + e.what());
            } catch (...) {
                Text("\n\tERROR: Datagram not handled");
            }
        }
        if (!pooled)
            return received == static_cast<int>(kSize);
        if (count == 0)
            return false;
        // What the callback left is given back; the filled buffers are no longer spare.
        std::size_t left = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (buffers[i])
                buffers[left++] = buffers[i];
        if (left != 0)
            m_pool->ReturnData(buffers, left);
        for (std::size_t i = count; i < m_spareCount; ++i)
            m_spare[i - count] = m_spare[i];
        m_spareCount -= count;
        return m_spareCount == 0;
    }

    // Gives the receiver's spare buffers back to their pool.
    void ReleaseSpares() {
        if (m_pool && m_spareCount != 0)
            m_pool->ReturnData(m_spare, m_spareCount);
        m_spareCount = 0;
    }

    void Deliver(unsigned index) {
        const std::size_t count = m_batch.Length(index);
        if (count == 0)
            return;
        const sockaddr_in& sender = m_batch.Sender(index);
        if (m_localSendersOnly && !m_localSenders.IsLocal(sender.sin_addr.s_addr)) {
            const std::string text = "\n\tWARNING: Datagram from " + SenderText(sender) +
                                     " dropped: the sender is not on this machine";
            if (m_foreignSenderCallback)
                Text(m_foreignSenderCallback, text);
            else
                Text(text);
            return;
        }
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

    // Adds what the open socket's cumulative drop counter gained since it was last read.
    void ReadDropCounter() {
        uint32_t count = 0;
        const int fd = m_readerFd >= 0      ? m_readerFd
                       : m_socket.is_open() ? m_socket.native_handle()
                                            : -1;
        if (fd >= 0 && platform::ReadDropCounter(fd, &count))
            AdvanceDrops(count);
    }

    // Counts the drops of a socket about to be closed; the next one counts from 0.
    void RetireDropCounter() {
        ReadDropCounter();
        m_lastOverflowCount = 0;
    }

    // An older value of the counter is no news.
    void AdvanceDrops(uint32_t count) {
        const uint32_t added = count - m_lastOverflowCount; // wraps safely
        if (added == 0 || added > 0x7fffffffu)
            return;
        m_kernelDrops += added;
        m_lastOverflowCount = count;
    }

    udp::socket m_socket;                // the receiving socket, IPv4
    std::mutex m_mutex;                  // serialises callers' threads with the I/O thread
    DatagramCallback m_datagramCallback; // gets every datagram
    BatchCallback m_batchCallback;       // gets every batch received into m_pool
    CDatagramPool* m_pool = nullptr;     // buffers of m_batchCallback's batches
    unsigned char* m_spare[platform::DatagramBatch::kSize]; // taken from m_pool, not yet filled
    std::thread m_reader;                                   // receives into m_pool while it is set
    std::atomic<bool> m_readerStop{false};                  // tells m_reader to end
    int m_readerFd = -1; // the socket m_reader receives from, taken out of m_socket; owned
    std::shared_ptr<CCore> m_first;       // its datagrams are handed on before this one's
    std::atomic<int> m_pollFd{-1};        // m_socket's descriptor while it receives on the context
    std::size_t m_spareCount = 0;         // buffers in m_spare
    TextCallback m_textCallback;          // gets progress and error texts
    TextCallback m_foreignSenderCallback; // gets the foreign-sender warnings, if set
    bool m_stopped = false;               // set by Stop; cleared when receiving starts again
    uint64_t m_generation = 0;            // tells a current completion from a stale one
    CLocalSenders m_localSenders;         // addresses of this machine
    uint32_t m_lastOverflowCount = 0;     // last drop counter of the current socket
    platform::DatagramBatch m_batch;      // the receive buffers, reused
    std::atomic<bool> m_localSendersOnly{false}; // drop senders that are not on this machine
    std::atomic<uint16_t> m_port{0};             // bound port while receiving
    std::atomic<uint64_t> m_kernelDrops{0};      // datagrams dropped by the system, since start
    std::atomic<int> m_receiveBufferBytes{0};    // SO_RCVBUF as read back
};

CUdpReceiver::CUdpReceiver(boost::asio::io_context& io) : m_core(std::make_shared<CCore>(io)) {}

CUdpReceiver::~CUdpReceiver() {
    m_core->Stop();
}

void CUdpReceiver::SetDatagramCallback(DatagramCallback cb) {
    m_core->SetDatagramCallback(std::move(cb));
}

void CUdpReceiver::SetBatchCallback(CDatagramPool* pool, BatchCallback cb) {
    m_core->SetBatchCallback(pool, std::move(cb));
}

void CUdpReceiver::ServeFirst(CUdpReceiver& first) {
    m_core->SetServedFirst(first.m_core);
}

void CUdpReceiver::SetTextCallback(TextCallback cb) {
    m_core->SetTextCallback(std::move(cb));
}

bool CUdpReceiver::StartOnPort(uint16_t port, std::string* error) {
    return m_core->StartOnPort(port, error);
}

bool CUdpReceiver::StartEndpoint(const std::string& text, bool freshSocket, std::string* error) {
    return m_core->StartEndpoint(text, freshSocket, error);
}

void CUdpReceiver::Stop() {
    m_core->Stop();
}

bool CUdpReceiver::Restart(uint16_t port) {
    return m_core->Restart(port);
}

uint16_t CUdpReceiver::LocalPort() const {
    return m_core->LocalPort();
}

void CUdpReceiver::SetLocalSendersOnly(bool on) {
    m_core->SetLocalSendersOnly(on);
}

void CUdpReceiver::SetForeignSenderCallback(TextCallback cb) {
    m_core->SetForeignSenderCallback(std::move(cb));
}

uint64_t CUdpReceiver::KernelDrops() const {
    return m_core->KernelDrops();
}

int CUdpReceiver::ReceiveBufferBytes() const {
    return m_core->ReceiveBufferBytes();
}
