// A cumulative counter's growth counted only within spans: the kernel's drops count as a
// recording's losses from its start command to its stop, not what the socket dropped while
// nothing was recorded.
#pragma once

#include <cstdint>

class CSpanCount {
  public:
    // The span is on or off from now; raw: the cumulative counter now.
    // A raw below one seen before (read at an earlier place) counts as that one. Only where a
    // span begins or ends is a place: a change that leaves it as it was places nothing (a state
    // change read at the counter now may come before a start marked at an earlier place, which
    // would then begin the span too late).
    void Follow(bool on, uint64_t raw) {
        if (on == m_on)
            return;
        if (raw < m_seen)
            raw = m_seen;
        m_seen = raw;
        if (on && !m_on)
            m_start = raw;
        else if (!on && m_on)
            m_counted += raw - m_start;
        m_on = on;
    }
    // Growth the counter never saw within a span (a kept socket's drops while no process read it).
    void Add(uint64_t n) { m_counted += n; }
    // The growth within spans, the one running included, given the counter now.
    uint64_t Counted(uint64_t raw) const {
        return m_counted + (m_on && raw > m_start ? raw - m_start : 0);
    }

  private:
    bool m_on = false;      // a span runs
    uint64_t m_start = 0;   // the counter when it began
    uint64_t m_counted = 0; // growth within the spans that ended
    uint64_t m_seen = 0;    // the highest counter given to Follow
};
