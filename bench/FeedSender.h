// Sends numbered "#DAX" datagrams of one size to 127.0.0.1:port, paced at a given rate, in
// batches of sendmmsg so that the sender is not what limits the recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bench {

// What one paced send did; times are seconds on the steady clock (Now()).
struct SSendResult {
    uint64_t sent = 0;   // datagrams the kernel took
    uint64_t failed = 0; // datagrams refused by sendmmsg
    double start = 0;    // when the first datagram was due
    double end = 0;      // when the last one went out
    double Seconds() const { return end - start; }
    double Rate() const { return Seconds() > 0 ? sent / Seconds() : 0; }
};

// Seconds on the steady clock.
double Now();

class CFeedSender {
  public:
    CFeedSender(uint16_t port, std::size_t size);
    ~CFeedSender();
    CFeedSender(const CFeedSender&) = delete;
    CFeedSender& operator=(const CFeedSender&) = delete;

    // False when the socket could not be made.
    bool Ok() const { return m_fd >= 0; }
    // Sends `count` datagrams numbered from `first`, datagram k due at start + k / rate.
    // Datagrams that fell behind go out together, at most one batch at a time.
    SSendResult Send(uint32_t first, uint64_t count, double rate);
    // Sends one datagram now; false when the kernel refused it (nobody listening, for one).
    bool SendOne(uint32_t sequence);
    std::size_t Size() const { return m_size; }

  private:
    // Fills slot i of the batch for datagram `sequence`.
    void Prepare(unsigned slot, uint32_t sequence);
    // Clears an error the socket holds from an earlier port-unreachable.
    void ClearError();

    static constexpr unsigned kBatch = 64; // datagrams per sendmmsg at most

    struct SBatch;
    int m_fd = -1;                   // UDP socket connected to 127.0.0.1:port
    std::size_t m_size;              // bytes per datagram
    std::unique_ptr<SBatch> m_batch; // headers and vectors of one sendmmsg
};

} // namespace bench
