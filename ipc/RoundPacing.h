// How soon the receiving thread takes its next round off a dense stream. Woken for every
// datagram of a stream at tens of thousands a second, it would take them one by one, and the job
// thread would wake for each as well: two wake-ups and half a dozen system calls a datagram.
// Pausing a moment after a round that found the stream dense lets the next round take a dozen at
// once. Nothing waits in user space meanwhile: the datagrams wait in the socket's buffer, and
// only where that buffer holds far more than can arrive during the pause. Pure logic.
#pragma once

#include <chrono>
#include <cstddef>

class CRoundPacing {
  public:
    using Clock = std::chrono::steady_clock;

    // The longest pause: what the pacing adds, at most, to the time a datagram takes to its file.
    static constexpr std::chrono::microseconds kPause{500};
    // Pausing needs a socket buffer that holds a pause's arrivals many times over, even at the
    // highest rates loopback carries (some GB/s); below this the thread never pauses.
    static constexpr int kLeastBufferBytes = 8 << 20;

    // reportedBytes: the socket's receive buffer as SO_RCVBUF reports it, which is twice the size
    // it was set to (the kernel's allowance for its own bookkeeping). The threshold is of the size
    // set, what datagrams' bytes may fill.
    explicit CRoundPacing(int reportedBytes) : m_enabled(reportedBytes / 2 >= kLeastBufferBytes) {}

    // After a round that emptied the socket, having taken `taken` datagrams at `now`: how long
    // to pause before the next round takes what came meanwhile, without waiting on the socket.
    // Zero (wait on the sockets) unless the stream is dense: more than one datagram in the
    // round, or the round before that took some less than two pauses ago.
    std::chrono::microseconds AfterRound(Clock::time_point now, std::size_t taken) {
        if (!m_enabled || taken == 0)
            return std::chrono::microseconds(0);
        const bool dense = taken > 1 || (m_taking && now - m_lastTaking < 2 * kPause);
        m_taking = true;
        m_lastTaking = now;
        return dense ? kPause : std::chrono::microseconds(0);
    }

  private:
    bool m_enabled;                 // the buffer is large enough to pause at all
    bool m_taking = false;          // a round has taken datagrams before
    Clock::time_point m_lastTaking; // when it did
};
