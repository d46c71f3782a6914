/*
 * Formats the state machines' trace lines into fixed stack buffers, cutting text that does not
 * fit. Each part is appended with snprintf at the running length, and Produced turns snprintf's
 * return into the bytes actually written, so the length never passes size - 1. The dispatch line
 * is only built into the caller's buffer. Job, data and timer lines get their prefix here, then
 * Finish appends the caller's text and hands the line to the sink.
 */
#include "fsm/FsmTrace.h"

#include "Libs/LogTrace/src/LogTrace/LogTrace.h"

#include <cstdio>

namespace fsmtrace {

namespace {

// Length that snprintf-like calls produced in a buffer of size bytes: the text as cut.
std::size_t Produced(int n, std::size_t size) {
    // A negative result (an encoding error) or an empty buffer adds nothing, so the caller's
    // running length stays where it was.
    if (n < 0 || size == 0)
        return 0;
    // snprintf returns the length it wanted, not what fit; for example n 100 into 81 bytes counts
    // 80, the terminator taking the last byte.
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

// Completes a line whose prefix takes used bytes with the caller's text, cut to the buffer, and
// hands it on through "%s": the text may carry names from other processes that contain '%'.
void Finish(LogTrace& sink, char* line, std::size_t size, std::size_t used, const char* format,
            va_list args) {
    // At least two free bytes are needed for any of the caller's text; with less the prefix is
    // logged alone, and a null format also logs only the prefix.
    if (format && used + 1 < size)
        std::vsnprintf(line + used, size - used, format, args);
    sink.Append("%s", line);
}

} // namespace

uint8_t StoredMask(uint8_t given) {
    // For example 3 is kept as 131; 0 stays 0, so no part is traced.
    return given == 0 ? 0 : static_cast<uint8_t>(given | kHeader);
}

std::size_t FormatDispatchLine(char* out, uint8_t mask, const char* machine,
                               const SSignalName* names, int32_t signalId, const char* fromState,
                               const char* toState, bool listed) {
    constexpr std::size_t size = kDispatchLineSize;
    std::size_t used = 0;
    // Leaves a terminated empty line when the mask asks for no part.
    out[0] = '\0';
    if (mask & kHeader)
        used += Produced(std::snprintf(out + used, size - used, "\n\n*F: %-12.12s ", machine),
                         size - used);
    if (mask & kSig) {
        char name[112];
        SignalName(names, signalId, name);
        used += Produced(std::snprintf(out + used, size - used, "S: %-17.17s ", name), size - used);
    }
    if (mask & kTrans)
        used += Produced(
            std::snprintf(out + used, size - used,
                          listed ? "St:  %-15.15s --> %-15.15s" : "ASt: %-15.15s --> %-15.15s",
                          fromState, toState),
            size - used);
    return used;
}

void WriteJobLine(LogTrace& sink, const char* machine, const char* format, va_list args) {
    char line[kJobLineSize];
    // 22 blanks between the name field and the kind.
    std::size_t used = Produced(
        std::snprintf(line, sizeof line, "*F: %-12.12s                      Job: ", machine),
        sizeof line);
    Finish(sink, line, sizeof line, used, format, args);
}

void WriteDataLine(LogTrace& sink, const char* machine, const char* format, va_list args) {
    char line[kDataLineSize];
    std::size_t used = Produced(
        std::snprintf(line, sizeof line, "*F: %-12.12s                      Data: ", machine),
        sizeof line);
    Finish(sink, line, sizeof line, used, format, args);
}

void WriteTimerLine(LogTrace& sink, const char* machine, const SSignalName* names, int32_t timerId,
                    int32_t delayMs, bool started, const char* format, va_list args) {
    char name[112];
    SignalName(names, timerId, name);
    char line[kTimerLineSize];
    std::size_t used = Produced(
        std::snprintf(line, sizeof line,
                      started ? "*F: %-12.12s                      T+:  %-17.17s  Delay: %u"
                              : "*F: %-12.12s                      T-:  %-17.17s  Delay: %u",
                      machine, name, static_cast<unsigned>(delayMs)),
        sizeof line);
    Finish(sink, line, sizeof line, used, format, args);
}

} // namespace fsmtrace
