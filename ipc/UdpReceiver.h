// One UDP port on every local IPv4 address, served on the shared I/O context: each datagram goes
// to the datagram callback, progress and error texts to the text callback.
#pragma once

#include "ipc/Callbacks.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Callbacks run on the I/O thread, one at a time, under the receiver's lock: they must not call
// back into the same receiver. A receiver with a batch callback receives on a thread of its own,
// which runs that callback (and, for a receiver served in order, that one's datagram callback).
// Callbacks must not wait for long: while they run, nobody takes datagrams off the socket.
// Every operation may be called from any thread.
class CDatagramPool;

class CUdpReceiver {
  public:
    // Makes the socket on io and opens it for IPv4; a failure to open shows at start.
    explicit CUdpReceiver(boost::asio::io_context& io);
    // Stops receiving; a completion still queued on the context keeps the internals alive.
    ~CUdpReceiver();
    CUdpReceiver(const CUdpReceiver&) = delete;
    CUdpReceiver& operator=(const CUdpReceiver&) = delete;

    // Replaces the datagram callback.
    void SetDatagramCallback(DatagramCallback cb);
    // Receives straight into buffers of the pool (which must outlive the receiver) and hands
    // every receive batch to cb, on a thread of the receiver; replaces the datagram callback.
    // Set before the receiver starts, or while it receives; a receiver that is switched back to
    // a datagram callback receives again after a restart.
    // taken, when set, hears of every receive's datagrams first (see TakenCallback).
    void SetBatchCallback(CDatagramPool* pool, BatchCallback cb, TakenCallback taken = nullptr);
    // For a receiver with a batch callback (set this before it): its thread also takes what
    // arrives on commands' socket, instead of the I/O context, and hands both on in the order the
    // kernel received them (each command after every datagram received before it, before every
    // one received after it), commands to commands' datagram callback. commands must outlive
    // this receiver's receiving.
    void ServeInOrder(CUdpReceiver& commands);
    // For a receiver with a batch callback: grows several times a second while its thread lives
    // and is not stuck (any thread).
    uint64_t ReaderBeats() const;
    // Every datagram the kernel received (by its receive time) before this wall-clock time, in
    // nanoseconds since the epoch, has been handed on: a receive that began then emptied the
    // socket, and nothing of it is held. 0 before the first such receive.
    int64_t HandedOnBefore() const;
    // Replaces the text callback.
    void SetTextCallback(TextCallback cb);
    // Binds 0.0.0.0:port and starts receiving. On failure returns false with the failing step and
    // the system's text ("bind: Address already in use") in *error; no text callback then.
    bool StartOnPort(uint16_t port, std::string* error = nullptr);
    // The same from "group:port": the port as text, an optional multicast group joined on every
    // Ethernet adapter, and a fresh socket first when asked. False with "invalid vector subscript"
    // in *error for a text with fewer than two ':' fields; later failures go to the text callback
    // (and *error) and return false.
    bool StartEndpoint(const std::string& text, bool freshSocket, std::string* error = nullptr);
    // Before a start: receives from fd, a UDP socket already bound (one the service manager
    // kept), now owned by the receiver; a start on its port keeps that binding. dropsBefore: its
    // drop counter when it was taken, which KernelDrops leaves out.
    void AdoptSocket(int fd, uint32_t dropsBefore = 0);
    // Before a start, after AdoptSocket: older sockets on the same port (an earlier version's,
    // kept beside the socket unit's across an upgrade), now owned by the receiver. What waits in
    // them came before what waits in the adopted one: they are read empty first, by the data
    // reader or, for commands, by the reader that serves them, then closed. A data socket's
    // drops count among KernelDrops from now on.
    void AdoptOlder(std::vector<int> fds);
    // The socket received from, -1 when not receiving; still the receiver's.
    int Descriptor() const;
    // Stops receiving and closes the socket; nothing is delivered afterwards. drain: what waits
    // in the socket is taken and delivered first (at most about a full buffer's worth), so that
    // a port move or a kept socket given up loses nothing that had arrived.
    void Stop(bool drain = false);
    // Receives on another port with a fresh socket; the old socket's receive never re-arms.
    bool Restart(uint16_t port);
    // The bound port (the system's choice for port 0); 0 when not receiving.
    uint16_t LocalPort() const;
    // On: datagrams from senders not on this machine are dropped with a warning text.
    void SetLocalSendersOnly(bool on);
    // Where those warnings go instead of the text callback (a flood of them is the owner's to
    // limit); empty: the text callback.
    void SetForeignSenderCallback(TextCallback cb);
    // Datagrams the system dropped for this receiver because its buffer was full, cumulative.
    uint64_t KernelDrops() const;
    // In a command's datagram callback run by a receiver that serves it in order: that
    // receiver's KernelDrops before the command came (*earliest) and after (*latest), read
    // around the looks for commands that took it, not when it was handed on. False anywhere
    // else.
    static bool KernelDropsAtCommand(uint64_t* earliest, uint64_t* latest);
    // In a batch callback of a receiver's own buffers: the batch's receive times (wall clock, ns
    // since the epoch; 0 where not known); null anywhere else.
    static const int64_t* BatchReceiveTimes();
    // In a command's datagram callback: true when this receiver's reader hands it on.
    bool HandsOnCommandNow() const;
    // KernelDrops as last read (by its reader at every look for commands, and when a socket is
    // closed), without a system call or a lock: for a command callback on another reader.
    uint64_t KernelDropsRead() const;
    // Receive buffer size the system reports (Linux reports twice the size it set).
    int ReceiveBufferBytes() const;

  private:
    class CCore;
    std::shared_ptr<CCore> m_core; // shared with the completions queued on the I/O context
};
