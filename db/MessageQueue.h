// System messages recorded on a thread of their own. The suite's database lives on the system
// disk, which may stall for seconds; whoever raises a message (the job thread, between two
// datagrams) must never wait for it. Messages keep their order; only when the queue is full is a
// message dropped, counted, and the count told once the database takes a message again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CMessageQueue {
  public:
    // One message's recording; runs on the queue's thread.
    using Job = std::function<void()>;

    // Up to capacity messages wait; told gets the number dropped since it was last called, on
    // the queue's thread after a message was recorded.
    CMessageQueue(std::size_t capacity, std::function<void(uint64_t dropped)> told);
    // Records what waits, then ends the thread. Not for a process whose database may be stuck:
    // Drain first, and leave the queue alive when it fails.
    ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Queues a message; false when the queue was full and it was dropped (counted).
    bool Push(Job job);
    // Waits at most wait until every message queued before the call is recorded; false as well
    // once no message was recorded for stuck (a frozen database disk is not waited for).
    bool Drain(std::chrono::milliseconds wait);
    bool Drain(std::chrono::milliseconds wait, std::chrono::milliseconds stuck);
    // Messages dropped so far.
    uint64_t Dropped() const;
    // For tests: the thread records nothing while held, as with a frozen disk.
    void Hold(bool held);

  private:
    void Run();

    const std::size_t m_capacity;               // messages that may wait
    const std::function<void(uint64_t)> m_told; // gets the drops not told yet
    mutable std::mutex m_mutex;                 // guards everything below
    std::condition_variable m_changed;          // a message queued, recorded, or the end
    std::deque<Job> m_jobs;                     // waiting, oldest first
    bool m_busy = false;                        // the thread records one now
    uint64_t m_recorded = 0;                    // messages the thread is done with
    bool m_held = false;                        // see Hold
    bool m_ending = false;                      // the destructor runs
    uint64_t m_dropped = 0;                     // dropped so far
    uint64_t m_untold = 0;                      // of those, not told yet
    std::thread m_thread;                       // records the messages; last, started last
};
