// A sensor stand-in: numbered feed datagrams sent at a paced rate on a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace testsupport {

class Feeder {
  public:
    // A count that sends until Stop.
    static constexpr uint32_t kUntilStopped = UINT32_MAX;

    // Sends datagrams first, first + 1, ... to 127.0.0.1:port at rate per second until count
    // are sent or Stop; sizes vary with the sequence between minSize and maxSize bytes.
    Feeder(uint16_t port, double rate, uint32_t count, uint32_t first = 0, std::size_t minSize = 64,
           std::size_t maxSize = 1400);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // Ends the feed; the number of datagrams the system took.
    uint32_t Stop();
    // Waits until every datagram is sent; the number the system took.
    uint32_t Join();
    // Datagrams sent so far.
    uint32_t Sent() const { return m_sent; }
    // The number of the next datagram: every one below it from first on was sent.
    uint32_t Next() const { return m_first + m_sent; }

    // The size of datagram sequence in a feed of these bounds.
    static std::size_t SizeOf(uint32_t sequence, std::size_t minSize, std::size_t maxSize);

  private:
    void Run(uint16_t port, double rate, uint32_t count, uint32_t first, std::size_t minSize,
             std::size_t maxSize);

    const uint32_t m_first;          // the first datagram's number
    std::atomic<bool> m_stop{false}; // Stop was called
    std::atomic<uint32_t> m_sent{0}; // datagrams taken by the system
    std::thread m_thread;            // the sending loop
};

} // namespace testsupport
