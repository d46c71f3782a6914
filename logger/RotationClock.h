// Rotation on wall-clock boundaries: files change at UTC multiples of the interval counted from
// midnight, each boundary taken from the clock so that a late timer never shifts the next one.
#pragma once

#include <cstdint>

// Milliseconds since the epoch (UTC) of the first boundary strictly after nowMs: midnight plus a
// whole number of intervals, or the next midnight when that comes first (an interval that does
// not divide a day starts its count again there). Intervals below 1 minute count as 1.
int64_t NextClockBoundaryMs(int64_t nowMs, int32_t intervalMinutes);

// Delay of the rotation timer from nowMs. A timer that has just fired may be early by the clock
// (it counts monotonic ticks, the boundary is UTC): within earlyToleranceMs before a boundary,
// that boundary counts as reached and the delay runs to the one after it.
int32_t ClockRotationDelayMs(int64_t nowMs, int32_t intervalMinutes, int64_t earlyToleranceMs);
