// A receiver thread held in its callback, step by step, while a test acts around it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds a receiver's thread in its callback until the test lets it pass.
class CStepGate {
  public:
    // In the callback: waits for a step (or for the gate to open).
    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open || m_steps > 0; });
        if (!m_open)
            --m_steps;
    }
    // Returns once the callback was entered n times in all.
    bool WaitEntered(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_entered >= n; });
    }
    void Step() { Change([&] { ++m_steps; }); }
    void Open() { Change([&] { m_open = true; }); }

  private:
    template <class F> void Change(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        f();
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0; // times Pass was called
    int m_steps = 0;   // passes allowed and not yet taken
    bool m_open = false;
};
