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

// The clock that rotation reads: UTC milliseconds since the epoch.
int64_t SystemClockMs();

// A delay for a timer that counts whole ticks of tickMs and may count the first one at once:
// rounded up to whole ticks, so that it never fires before delayMs have passed (unrounded, a
// rotation could come up to a tick before its boundary and the next file begin before it).
int32_t WholeTicksMs(int32_t delayMs, int32_t tickMs);

// The moment a file opened at nowMs begins: nowMs, or floorMs, the boundary the rotation before
// it reached, when the clock reads at most toleranceMs before that boundary (it was set back a
// little); set back further, the clock names the file.
int64_t FileStartMs(int64_t nowMs, int64_t floorMs, int64_t toleranceMs);
