// A wake-up for one waiting thread: one system call to sleep and one to wake, none while the
// waiter is awake. The job thread sleeps on it while its queue is empty.
#pragma once

#include <atomic>

namespace platform {

class WakeEvent {
  public:
    WakeEvent() = default;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Returns once Signal was called since the last Wait returned (also when that was before
    // this Wait). One thread waits at a time.
    void Wait();
    // Wakes the waiter, or makes its next Wait return at once. Any thread.
    void Signal();

  private:
    std::atomic<int> m_state{0}; // kIdle, kSignalled or kSleeping
};

} // namespace platform
