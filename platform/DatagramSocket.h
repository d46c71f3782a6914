// The Linux calls of the UDP receive path: batched receiving, the forced receive buffer and the
// kernel's drop counter of a socket.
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

    // Takes what the socket holds without waiting: the number of datagrams (0 when none), or
    // -1 with errno.
    int Receive(int fd);

    const DatagramBuffer& Buffer(unsigned i) const;
    std::size_t Length(unsigned i) const;
    const sockaddr_in& Sender(unsigned i) const;

  private:
    struct SArrays;
    std::unique_ptr<SArrays> m_arrays; // headers, vectors, senders, control space, buffers
};

// SO_RCVBUFFORCE where the process may (it passes net.core.rmem_max), else SO_RCVBUF; 0 or errno.
int ForceReceiveBuffer(int fd, int bytes);

// The receive buffer size the socket reports (Linux reports twice the size it set).
int ReceiveBufferReported(int fd);

// The socket's current cumulative drop counter (SO_MEMINFO); false when unavailable.
bool ReadDropCounter(int fd, uint32_t* count);

} // namespace platform
