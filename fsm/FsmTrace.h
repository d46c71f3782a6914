// Trace lines of the state machines: pure formatting into fixed buffers, cut where too long.
#pragma once

#include "fsm/SignalNames.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class LogTrace;

namespace fsmtrace {

// Debug-mask bits.
constexpr uint8_t kTrans = 1;   // "St:" / "ASt:" part of the dispatch line
constexpr uint8_t kSig = 2;     // "S:" part of the dispatch line
constexpr uint8_t kJob = 4;     // "Job:" lines
constexpr uint8_t kData = 8;    // "Data:" lines
constexpr uint8_t kTimers = 16; // "T+:" / "T-:" lines
constexpr uint8_t kHeader =
    128; // "*F:" header of the dispatch line; set whenever the mask is not 0

// Line buffers, terminator included.
constexpr std::size_t kDispatchLineSize = 81;
constexpr std::size_t kJobLineSize = 512;
constexpr std::size_t kDataLineSize = 2000;
constexpr std::size_t kTimerLineSize = 512;

// The mask as a machine keeps it: the header bit joins any mask that is not 0.
uint8_t StoredMask(uint8_t given);

// Builds the dispatch line for the mask bits 128, 2 and 1 into out (kDispatchLineSize bytes);
// returns its length, 0 when no bit asks for a part.
std::size_t FormatDispatchLine(char* out, uint8_t mask, const char* machine,
                               const SSignalName* names, int32_t signalId, const char* fromState,
                               const char* toState, bool listed);

// Writes the kind's prefix with the machine name ("*F: name ... Job: ") into line, appends the
// caller's text cut to fit size bytes, and hands the finished line to the sink as plain text.
void WriteJobLine(LogTrace& sink, const char* machine, const char* format, va_list args);
void WriteDataLine(LogTrace& sink, const char* machine, const char* format, va_list args);
// started selects "T+:" or "T-:"; the delay is the entry's remaining milliseconds.
void WriteTimerLine(LogTrace& sink, const char* machine, const SSignalName* names, int32_t timerId,
                    int32_t delayMs, bool started, const char* format, va_list args);

} // namespace fsmtrace
