#include "db/DuplicateFilter.h"

#include <cstdlib>

namespace {
constexpr int32_t kMillisecondsPerDay = 86400000;
}

void CDuplicateFilter::preload(int32_t number) {
    m_lastTime[number] = 0;
    m_lastText[number] = " ";
}

int32_t CDuplicateFilter::admit(int32_t t, int32_t number, const std::string& text, bool timeOnly) {
    // 0 means "suppressed" to the caller, so midnight itself is written one millisecond later.
    if (t < 1)
        t = 1;
    // Date and time together key the text row, so two rows in a row never share a millisecond,
    // nor do the rows of a burst raised within one (queued while the database was busy).
    const int32_t raised = t;
    if (t == m_lastRaised && m_lastArrived >= t)
        t = m_lastArrived + 1;
    else if (t == m_lastArrived)
        ++t;
    if (t >= kMillisecondsPerDay)
        t = kMillisecondsPerDay - 1;

    auto found = m_lastTime.find(number);
    if (found != m_lastTime.end() && found->second != 0) {
        if (std::abs(static_cast<int64_t>(found->second) - t) < m_window) {
            if (timeOnly)
                return 0;
            auto last = m_lastText.find(number);
            const std::string& previous = last != m_lastText.end() ? last->second : " ";
            if (text == previous)
                return 0;
            m_lastText[number] = text;
        }
    } else if (!timeOnly) {
        m_lastText[number] = text;
    }
    m_lastArrived = t;
    m_lastRaised = raised;
    m_lastTime[number] = t;
    return t;
}
