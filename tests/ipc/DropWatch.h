// A receiver's socket seen from the test: its drop counter read while the receiver is held, and
// a receive buffer small enough that a few hundred datagrams overflow it.
#pragma once

#include "platform/DatagramSocket.h"
#include "tests/support/Udp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class CDropWatch {
  public:
    // fd: the receiver's socket (Descriptor()), opened again here; the buffer shrunk to 64 KiB.
    explicit CDropWatch(int fd) : m_fd(::dup(fd)) {
        const int small = 64 * 1024;
        m_ok = m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) == 0;
    }
    ~CDropWatch() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CDropWatch(const CDropWatch&) = delete;
    CDropWatch& operator=(const CDropWatch&) = delete;

    // The socket could be opened again and its buffer shrunk.
    bool Ok() const { return m_ok; }
    // The socket's drops so far, as the kernel counts them.
    uint64_t Drops() const {
        uint32_t count = 0;
        platform::ReadDropCounter(m_fd, &count);
        return count;
    }

  private:
    int m_fd;          // the same socket, opened again
    bool m_ok = false; // opened and shrunk
};

// Sends 400 "#DAX" datagrams of 1,400 bytes numbered from first to port: more than a shrunk
// buffer holds. False when the system refused one.
inline bool Overflow(uint16_t port, uint32_t first) {
    for (uint32_t i = 0; i < 400; ++i)
        if (!testsupport::SendUdp(port, testsupport::DaxDatagram(first + i, 1400)))
            return false;
    return true;
}
