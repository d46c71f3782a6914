// Standard error through a writer thread of its own: under systemd it is the journal's stream
// socket, and a journald that stalls blocks whoever writes to it. Lines are queued and never
// waited for; when the queue is full, lines without a priority (the trace's echo) and debug
// lines give way to those with one, and all of them to the end's lines; only what finds nothing
// lighter is dropped and counted, and the count follows once there is room again.
#pragma once

#include "platform/LineWriter.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// The journal's priorities for a line ("<N>" in front when standard error is the journal).
enum class Priority : int {
    None = -1,
    Critical = 2,
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
    Debug = 7
};

// Queues text for standard error as it is (a line end included by the caller); with a priority,
// the journal's prefix goes in front when standard error is the journal. False: dropped.
bool WriteStandardError(std::string text, Priority priority = Priority::None);
// Queues text without a priority prefix (the trace's echo), at the given weight.
bool EchoStandardError(std::string text, LineWeight weight);
// The weight of a line of the given priority: errors and warnings above notices, above the rest.
LineWeight WeightOf(Priority priority);
// From now on every line written is the end's account and outweighs all before it (called once
// the process begins to end).
void EndingStandardError();
// Waits at most wait until everything queued before the call is written; false when not.
bool FlushStandardError(std::chrono::milliseconds wait);
// Lines dropped so far: for want of room, or refused by a closed standard error.
uint64_t StandardErrorDropped();
// For tests: the writer takes no line while held.
void HoldStandardError(bool held);

// The bytes that may wait for standard error.
constexpr std::size_t kStandardErrorLimitBytes = 1 << 20;

} // namespace platform
