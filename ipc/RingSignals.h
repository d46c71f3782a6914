// The job thread's view of the datagram queue: its records as the state machine's signals, read
// in place. Consecutive datagrams travel as one run (their bytes stay in the ring until each is
// given back), a command as its signal with the drop mark of its place, a tally as the refusal
// signal with its count. Each signal carries its record's place, which the job thread tells back
// once the job returned: the ring's handled position, where a start after a kill goes on.
#pragma once

#include "fsm/ORMSignal.h"
#include "fsm/SignalStream.h"

#include <atomic>
#include <cstdint>

class CDatagramQueue;

class CRingSignals : public ISignalStream<CORMSignal> {
  public:
    // sender: the machine the signals come from; endBy: a steady-clock time (ns since its epoch,
    // 0: none) after which nothing more is taken from a ring that lasts (a stop during a disk
    // stall ends then, and the next start handles the rest), may be null. All must outlive the
    // stream.
    CRingSignals(CDatagramQueue& queue, void* sender, const std::atomic<int64_t>* endBy = nullptr)
        : m_queue(queue), m_sender(sender), m_endBy(endBy) {}

    bool Ready() const override;
    uint64_t Published() const override;
    CORMSignal* Take(uint64_t upTo) override;
    void Handled(uint64_t at, uint64_t end) override;
    void Held(uint64_t at, uint64_t end) override;

    // Datagrams dropped for want of memory to carry them (any thread).
    uint64_t Lost() const { return m_lost.load(std::memory_order_relaxed); }

  private:
    // Datagrams in a run at most.
    static constexpr std::size_t kRun = 64;

    // True once the end's time has passed and the ring keeps what is not taken.
    bool Ended() const;

    CDatagramQueue& m_queue;                   // the records
    void* const m_sender;                      // see the constructor
    const std::atomic<int64_t>* const m_endBy; // see the constructor
    std::atomic<uint64_t> m_lost{0};           // see Lost
};
