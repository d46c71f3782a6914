/*
 * Computes wall-clock rotation times in milliseconds since the epoch, split into days of
 * 86,400,000 ms counted from the epoch. Boundaries fall on whole multiples of the interval from
 * each day's start and restart at every midnight.
 */
#include "logger/RotationClock.h"

#include <chrono>
#include <climits>

namespace {

const int64_t kMinuteMs = 60 * 1000;
const int64_t kDayMs = 24 * 60 * kMinuteMs;

// Floor division: times before the epoch still fall into the day that contains them.
int64_t FloorDiv(int64_t a, int64_t b) {
    // Example: FloorDiv(-1, kDayMs) is 0 - 1 = -1, the day before the epoch.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

} // namespace

int64_t NextClockBoundaryMs(int64_t nowMs, int32_t intervalMinutes) {
    const int64_t interval = (intervalMinutes < 1 ? 1 : int64_t(intervalMinutes)) * kMinuteMs;
    const int64_t dayStart = FloorDiv(nowMs, kDayMs) * kDayMs;
    // Example: with a 7-minute interval the boundaries after 23:55 would go to 24:02, so the
    // result is capped at midnight.
    const int64_t next = dayStart + (FloorDiv(nowMs - dayStart, interval) + 1) * interval;
    const int64_t midnight = dayStart + kDayMs;
    return next < midnight ? next : midnight;
}

int32_t ClockRotationDelayMs(int64_t nowMs, int32_t intervalMinutes, int64_t earlyToleranceMs) {
    // The tolerance moves the starting point forward, so a time just short of a boundary aims at
    // the boundary after it.
    const int64_t from = nowMs + (earlyToleranceMs > 0 ? earlyToleranceMs : 0);
    // At most a day: fits the timer's 32-bit milliseconds.
    return static_cast<int32_t>(NextClockBoundaryMs(from, intervalMinutes) - nowMs);
}

int64_t SystemClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int32_t WholeTicksMs(int32_t delayMs, int32_t tickMs) {
    if (tickMs <= 0 || delayMs <= 0)
        return delayMs;
    // Rounds up to whole ticks, for example 1050 ms with 100 ms ticks gives 1100 ms; on overflow
    // the delay is kept as it was.
    const int64_t rounded = (int64_t(delayMs) + tickMs - 1) / tickMs * tickMs;
    return rounded > INT32_MAX ? delayMs : static_cast<int32_t>(rounded);
}

int64_t FileStartMs(int64_t nowMs, int64_t floorMs, int64_t toleranceMs) {
    // Example: now 999990, floor 1000000, tolerance 50 gives 1000000; a floor behind now, or
    // further ahead than the tolerance, gives now.
    return floorMs > nowMs && floorMs - nowMs <= toleranceMs ? floorMs : nowMs;
}
