// The datagrams the kernel dropped for a receiver because its socket's buffer was full, added up
// over the sockets it had: each socket's counter is cumulative and starts at 0.
#pragma once

#include "platform/DatagramSocket.h"

#include <atomic>
#include <cstdint>

class CDropCounter {
  public:
    // Adds what the socket's counter gained since it was last read (nothing for -1). Read when
    // asked and before a socket is closed, not with every datagram: the count is wanted now and
    // then, the system call would cost always.
    void Read(int fd) {
        uint32_t count = 0;
        if (fd < 0 || !platform::ReadDropCounter(fd, &count))
            return;
        const uint32_t added = count - m_last; // wraps safely
        if (added == 0 || added > 0x7fffffffu)
            return; // an older value is no news
        m_total += added;
        m_last = count;
    }
    // The socket is about to be closed: read a last time; the next one counts from 0.
    void Retire(int fd) {
        Read(fd);
        m_last = 0;
    }
    // A new socket: its counter starts at from (0 for a socket made here; a socket taken over
    // counts from what it showed then, the drops of its earlier readers).
    void NewSocket(uint32_t from = 0) { m_last = from; }
    // Adds drops counted elsewhere (an older socket read beside the current one).
    void Add(uint32_t drops) {
        if (drops <= 0x7fffffffu) // an older value is no news
            m_total += drops;
    }
    // Datagrams dropped so far (any thread).
    uint64_t Total() const { return m_total.load(); }

  private:
    uint32_t m_last = 0;              // last value of the current socket's counter
    std::atomic<uint64_t> m_total{0}; // datagrams dropped, since start
};
