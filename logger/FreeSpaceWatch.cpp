#include "logger/FreeSpaceWatch.h"

#include <cstdio>

double HoursUntilFull(uint64_t freeBytes, uint64_t writtenBytes, double seconds) {
    if (writtenBytes == 0 || seconds <= 0)
        return -1;
    return double(freeBytes) / (double(writtenBytes) / seconds) / 3600.0;
}

std::string EstimateClause(double hours) {
    if (hours < 0)
        return "nothing written since the last check";
    char text[64];
    // Below an hour in minutes, below a minute in seconds: "0.0 h" says nothing.
    if (hours >= 1.0)
        std::snprintf(text, sizeof text, "about %.1f h at the present rate", hours);
    else if (hours * 60.0 >= 1.0)
        std::snprintf(text, sizeof text, "about %.0f min at the present rate", hours * 60.0);
    else
        std::snprintf(text, sizeof text, "about %.0f s at the present rate", hours * 3600.0);
    return text;
}

void CFreeSpaceWatch::Restart(Clock::time_point now, uint64_t writtenTotal) {
    m_started = true;
    m_since = now;
    m_writtenSince = writtenTotal;
}

CFreeSpaceWatch::EReport CFreeSpaceWatch::Check(Clock::time_point now, uint64_t freeBytes,
                                                uint64_t writtenTotal) {
    const double seconds = m_started ? std::chrono::duration<double>(now - m_since).count() : 0.0;
    const uint64_t written =
        m_started && writtenTotal >= m_writtenSince ? writtenTotal - m_writtenSince : 0;
    m_hours = HoursUntilFull(freeBytes, written, seconds);
    m_freeMiB = freeBytes >> 20;
    Restart(now, writtenTotal);
    if (!Enabled())
        return EReport::None;
    if (freeBytes >= (uint64_t(m_floorMiB) << 20)) {
        // Only a warned drop is answered: space that dips and returns between two warnings
        // (it hovers at the floor) stays quiet until the next warning is due.
        if (!m_warned)
            return EReport::None;
        m_warned = false;
        return EReport::Recovered;
    }
    if (m_everWarned && now - m_lastWarning < kRepeatPeriod)
        return EReport::None;
    m_warned = true;
    m_everWarned = true;
    m_lastWarning = now;
    return EReport::Low;
}
