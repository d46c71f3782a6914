#include "ipc/TraceLimiter.h"

CTraceLimiter::CTraceLimiter(TextCallback trace, Clock::duration idlePeriod)
    : m_trace(std::move(trace)), m_idlePeriod(idlePeriod), m_periodStart(Clock::now()) {}

void CTraceLimiter::Warn(const std::string& cause, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // While logging is off nothing ends the periods, so they end by the clock.
    if (now - m_periodStart >= m_idlePeriod)
        EndPeriodLocked(now);
    SCause& entry = m_causes[cause];
    if (!entry.written) {
        entry.written = true;
        Write(text);
        return;
    }
    ++entry.held;
    entry.latest = text;
}

void CTraceLimiter::EndPeriod() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EndPeriodLocked(Clock::now());
}

void CTraceLimiter::EndPeriodLocked(Clock::time_point now) {
    m_periodStart = now;
    for (auto& [cause, entry] : m_causes) {
        // The count's line is the first of the new period, so a lasting flood gives one line
        // per period and a quiet cause writes its next warning at once again.
        entry.written = entry.held != 0;
        if (entry.held == 0)
            continue;
        Write(entry.latest + " (" + std::to_string(entry.held) +
              " more like this since the last line)");
        entry.held = 0;
        entry.latest.clear();
    }
}

void CTraceLimiter::Write(const std::string& line) {
    if (!m_trace)
        return;
    try {
        m_trace(line);
    } catch (...) { // the trace must never stop a receiver
    }
}
