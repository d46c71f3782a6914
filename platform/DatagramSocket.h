// The Linux calls of the UDP receive path: batched receiving with the kernel's receive times, the
// forced receive buffer and the kernel's drop counter of a socket.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Room for the largest UDP datagram.
using DatagramBuffer = std::array<unsigned char, 65535>;

// Up to kSize datagrams taken with one call, each into a buffer of its own. Allocated once.
class DatagramBatch {
  public:
    // A buffer becomes resident once a datagram fills it, so a full batch of the largest
    // datagrams keeps kSize * 64 KiB; 16 keep it at 1 MiB, and the cost of a call spread over 16
    // datagrams is already small against the cost of each.
    static constexpr unsigned kSize = 16;

    DatagramBatch();
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Takes what the socket holds: the number of datagrams, or -1 with errno. Without wait it
    // returns at once (0 when none); with wait it blocks until one arrives, then takes what else
    // is there without waiting.
    int Receive(int fd, bool wait = false);
    // The same, without waiting, into count (at most kSize) buffers of the caller, each of
    // bufferBytes; datagram i lands in buffers[i].
    int ReceiveInto(int fd, unsigned char* const* buffers, unsigned count, std::size_t bufferBytes);

    const DatagramBuffer& Buffer(unsigned i) const;
    std::size_t Length(unsigned i) const;
    const sockaddr_in& Sender(unsigned i) const;
    // When the kernel received datagram i, in nanoseconds of the system clock; 0 when the socket
    // does not report it (see EnableReceiveTimes).
    int64_t ReceivedAt(unsigned i) const;

  private:
    int ReceiveMessages(int fd, unsigned count, bool wait);

    struct SArrays;
    std::unique_ptr<SArrays> m_arrays; // headers, vectors, senders, control space, buffers
};

// What WaitReadable found.
struct SReadable {
    bool a = false;     // socket a has something to read (or is shut, see aShut)
    bool b = false;     // socket b has something to read
    bool aShut = false; // socket a is shut for receiving (see ReceiveShut)
};

// Waits at most timeoutMs (-1: without end) until socket a or socket b has something to read, or
// wake is readable (a PollWake signalled); each left out when -1. All false when the time ran
// out. 0 or errno.
int WaitReadable(int a, int b, int wake, int timeoutMs, SReadable& found);

// True when the socket was shut for receiving (shutdown SHUT_RD, by any process holding it, an
// earlier version of the logger among them). That is for good: poll then finds it readable
// whether or not a datagram waits, while a receive without waiting still takes what arrives.
bool ReceiveShut(int fd);

// Makes the socket report with every datagram when the kernel received it (SO_TIMESTAMPNS): the
// one order that holds across two sockets. The first call of a process waits until the kernel
// really stamps datagrams on arrival, with a socket of its own on a loopback port for a moment:
// call it before binding, so that the process's ports never show that one beside its own.
// 0 or errno.
int EnableReceiveTimes(int fd);

// True when the socket stamps datagrams on arrival (SO_TIMESTAMPNS or SO_TIMESTAMP on): what
// waits in it has a time; without, the kernel stamps it when it is read.
bool StampsArrivals(int fd);

// Closes a socket descriptor (nothing for -1).
void CloseDescriptor(int fd);

// SO_RCVBUFFORCE where the process may (it passes net.core.rmem_max), else SO_RCVBUF; 0 or errno.
int ForceReceiveBuffer(int fd, int bytes);

// The receive buffer size the socket reports (Linux reports twice the size it set).
int ReceiveBufferReported(int fd);

// The socket's current cumulative drop counter (SO_MEMINFO); false when unavailable.
bool ReadDropCounter(int fd, uint32_t* count);

} // namespace platform
