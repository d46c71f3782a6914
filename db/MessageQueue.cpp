/*
 * Runs queued message jobs one at a time on a worker thread started by the constructor, with every
 * field guarded by one mutex and each change signalled on one condition variable. Push appends a
 * job or counts a drop when full. Run takes the oldest job, runs it with the lock released, then
 * passes on the drops not yet told and bumps m_recorded. Drain watches that count, while Hold and
 * the destructor set the flags Run's wait checks.
 */
#include "db/MessageQueue.h"

#include <algorithm>

CMessageQueue::CMessageQueue(std::size_t capacity, std::function<void(uint64_t dropped)> told)
    : m_capacity(capacity), m_told(std::move(told)), m_thread([this] { Run(); }) {}

CMessageQueue::~CMessageQueue() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        // Clearing the hold lets Run record the remaining jobs, since it returns only once the
        // queue is empty.
        m_held = false;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool CMessageQueue::Push(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A full queue refuses the job: m_dropped counts every drop, and m_untold counts those not
        // yet handed to m_told.
        if (m_jobs.size() >= m_capacity) {
            ++m_dropped;
            ++m_untold;
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
    return true;
}

bool CMessageQueue::Drain(std::chrono::milliseconds wait) {
    return Drain(wait, wait);
}

// Succeeds once the queue is empty and no job is running. The stuck deadline moves forward each
// time m_recorded changes. For example, with wait 5 s and stuck 1 s, a job finishing every 500 ms
// keeps it waiting up to 5 s, but a full second without a recorded job returns false.
bool CMessageQueue::Drain(std::chrono::milliseconds wait, std::chrono::milliseconds stuck) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    const Clock::time_point until = Clock::now() + wait;
    Clock::time_point stuckAt = Clock::now() + stuck;
    uint64_t recorded = m_recorded;
    for (;;) {
        if (m_jobs.empty() && !m_busy)
            return true;
        if (Clock::now() >= std::min(until, stuckAt))
            return false;
        m_changed.wait_until(lock, std::min(until, stuckAt));
        if (m_recorded != recorded) {
            recorded = m_recorded;
            stuckAt = Clock::now() + stuck;
        }
    }
}

uint64_t CMessageQueue::Dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

void CMessageQueue::Hold(bool held) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
    }
    m_changed.notify_all();
}

void CMessageQueue::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_ending || (!m_held && !m_jobs.empty()); });
        if (m_jobs.empty())
            return; // ending, everything recorded
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // m_busy keeps Drain from succeeding while the popped job runs unlocked.
        m_busy = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A message that cannot be recorded must not end the others.
        }
        lock.lock();
        // The database took a message (or answered its failure): the drops before it are told
        // now, in their place among the messages.
        const uint64_t untold = m_untold;
        m_untold = 0;
        if (untold != 0 && m_told) {
            lock.unlock();
            try {
                m_told(untold);
            } catch (...) {
            }
            lock.lock();
        }
        m_busy = false;
        ++m_recorded;
        m_changed.notify_all();
    }
}
