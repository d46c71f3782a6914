#include "ipc/TraceLimiter.h"

CTraceLimiter::CTraceLimiter(TextCallback trace, Clock::duration period)
    : m_trace(std::move(trace)), m_longest(period + period / 4), m_periodStart(Clock::now()),
      m_clock([this] { RunClock(); }) {}

CTraceLimiter::~CTraceLimiter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_clock.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    EndPeriodLocked(Clock::now());
}

void CTraceLimiter::Warn(const std::string& cause, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // A quiet cause's period ends here: nothing was held, so the clock did not end it.
    if (now - m_periodStart >= m_longest)
        EndPeriodLocked(now);
    const bool wasHolding = m_causes.Holding();
    if (m_causes.Admit(cause, text))
        Write(text);
    else if (!wasHolding)
        m_wake.notify_one(); // the clock thread now has a period to end
}

void CTraceLimiter::EndPeriod() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EndPeriodLocked(Clock::now());
}

void CTraceLimiter::RunClock() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (!m_causes.Holding()) {
            m_wake.wait(lock);
            continue;
        }
        const Clock::time_point due = m_periodStart + m_longest;
        if (Clock::now() >= due)
            EndPeriodLocked(Clock::now());
        else
            m_wake.wait_until(lock, due); // EndPeriod may move the period on meanwhile
    }
}

void CTraceLimiter::EndPeriodLocked(Clock::time_point now) {
    m_periodStart = now;
    for (const std::string& line : m_causes.EndPeriod())
        Write(line);
}

void CTraceLimiter::Write(const std::string& line) {
    if (!m_trace)
        return;
    try {
        m_trace(line);
    } catch (...) { // the trace must never stop a receiver
    }
}
