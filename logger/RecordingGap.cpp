/*
 * Times and words the gap of a resumed recording: End stores the gap and its end for other threads
 * and builds the journal's line, which RecordingGapLine makes from the two Unix-millisecond times.
 */
#include "logger/RecordingGap.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

std::string UtcText(int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    char text[40] = "an unknown time";
    char whole[24];
    // A time of zero or less, or one that gmtime_r or strftime cannot render, keeps "an unknown
    // time".
    if (ms > 0 && gmtime_r(&seconds, &utc) && std::strftime(whole, sizeof whole, "%Y-%m-%d %H:%M:%S", &utc))
        std::snprintf(text, sizeof text, "%s.%03d UTC", whole, static_cast<int>(ms % 1000));
    return text;
}

} // namespace

bool CRecordingGap::End(int64_t nowMs, std::string& line) {
    m_pending = false;
    // A clock stepped back since then makes no negative gap.
    const int64_t gap = m_lastWrittenMs > 0 && nowMs > m_lastWrittenMs ? nowMs - m_lastWrittenMs : 0;
    // Relaxed stores suffice because Seconds and EndTime each read one value alone.
    m_gapMs.store(gap, std::memory_order_relaxed);
    m_endMs.store(nowMs, std::memory_order_relaxed);
    line = RecordingGapLine(m_lastWrittenMs, nowMs);
    return true;
}

std::string RecordingGapLine(int64_t fromMs, int64_t toMs) {
    const std::string to = UtcText(toMs) + " (the first written after the resume)";
    if (fromMs <= 0)
        return "WARNING: DAX recording resumed; how long nothing was recorded is not known: the "
               "interrupted recording's last write was not found. Recording again from " + to + ".";
    const int64_t gap = toMs > fromMs ? toMs - fromMs : 0;
    char seconds[32];
    // Example: from 1000 to 3500 ms gives "2.500".
    std::snprintf(seconds, sizeof seconds, "%" PRId64 ".%03d", gap / 1000,
                  static_cast<int>(gap % 1000));
    return "WARNING: Nothing was recorded for " + std::string(seconds) + " s, from " +
           UtcText(fromMs) + " (the last datagram written before the interruption) to " + to + ".";
}
