// What a command's place among the data socket's drops is counted on top of, so that its mark
// and the count the job thread reads (replaced receivers' drops plus the current one's) agree.
#pragma once

#include <cstdint>
#include <mutex>

class CUdpReceiver;

class CCommandDropBase {
  public:
    // A port move begins: joining, not started yet, takes over from leaving, which receives on.
    void Join(const CUdpReceiver& joining, const CUdpReceiver& leaving) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_joining = &joining;
        m_leaving = &leaving;
    }
    // The move is done: leaving is stopped, having dropped drops in all (its KernelDrops).
    void Retire(uint64_t drops) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_retired += drops;
        m_joining = m_leaving = nullptr;
    }
    // The move failed: joining never received.
    void Abandon() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_joining = m_leaving = nullptr;
    }
    // The drops of the receivers replaced so far.
    uint64_t Retired() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_retired;
    }
    // In a command's callback: what the serving receiver's drops count on top of. The joining
    // receiver hands commands on once the leaving one has stopped (its count then final),
    // possibly before Retire: its own count then starts above the leaving one's.
    uint64_t ForCommand() const;

  private:
    // A leaf: taken on a reader's thread inside the receivers' locks, so nothing is locked
    // while it is held, and the receivers are asked only what needs no lock.
    mutable std::mutex m_lock;
    uint64_t m_retired = 0;                  // drops of the receivers replaced
    const CUdpReceiver* m_joining = nullptr; // during a move: the receiver taking over
    const CUdpReceiver* m_leaving = nullptr; // and the one it replaces
};
