#include "logger/RotationClock.h"

namespace {

const int64_t kMinuteMs = 60 * 1000;
const int64_t kDayMs = 24 * 60 * kMinuteMs;

// Floor division: times before the epoch still fall into the day that contains them.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

} // namespace

int64_t NextClockBoundaryMs(int64_t nowMs, int32_t intervalMinutes) {
    const int64_t interval = (intervalMinutes < 1 ? 1 : int64_t(intervalMinutes)) * kMinuteMs;
    const int64_t dayStart = FloorDiv(nowMs, kDayMs) * kDayMs;
    const int64_t next = dayStart + (FloorDiv(nowMs - dayStart, interval) + 1) * interval;
    const int64_t midnight = dayStart + kDayMs;
    return next < midnight ? next : midnight;
}

int32_t ClockRotationDelayMs(int64_t nowMs, int32_t intervalMinutes, int64_t earlyToleranceMs) {
    const int64_t from = nowMs + (earlyToleranceMs > 0 ? earlyToleranceMs : 0);
    // At most a day: fits the timer's 32-bit milliseconds.
    return static_cast<int32_t>(NextClockBoundaryMs(from, intervalMinutes) - nowMs);
}
