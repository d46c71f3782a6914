// Signal ids of the logger and the suite-wide signal-name table that traces print them with.
#pragma once

#include <cstdint>

namespace sig {
constexpr int32_t TIMEHANDL = -1;     // wake-up of the job thread
constexpr int32_t TIMEOUT = -2;       // id of every timer entry
constexpr int32_t VTORM_BASE = 50000; // command sentence n is VTORM_BASE + n
constexpr int32_t VTORM_6 = 50006;
constexpr int32_t VTORM_15 = 50015;
constexpr int32_t VTORM_24 = 50024;
constexpr int32_t VTORM_32 = 50032;
constexpr int32_t VTORM_180 = 50180;
constexpr int32_t VTORM_181 = 50181;
constexpr int32_t DB_READ_ERROR = 52001;
constexpr int32_t DB_READ_COMPL = 52002;
constexpr int32_t SNX_POSITION = 52017;
constexpr int32_t NEW_FILE_TIMEOUT = 56101;
constexpr int32_t ERROR_NO_LOGFILE = 56102;
constexpr int32_t WAIT_DATA_TIMEOUT = 56103;
// Datagrams the queue had no room for, as one tally signal (m_count) where they arrived: the state
// they meet tells a loss from a datagram that would have been discarded anyway. Not in the
// suite's table: this logger's own.
constexpr int32_t DATAGRAMS_REFUSED = 56110;
// An interrupted recording was sealed off the job thread: its report waits for the job thread,
// which raises the system message. This logger's own.
constexpr int32_t RECORDING_SEALED = 56111;
// Rotation on the clock: its timer (no count), and the mark that every datagram received before
// the boundary has been handled (count 1). This logger's own.
constexpr int32_t CLOCK_BOUNDARY = 56112;
// A resumed recording's file opens before the records the last process left are handled, so
// that they meet the state they met then. This logger's own.
constexpr int32_t OPEN_RESUMED = 56113;
constexpr int32_t INPUT_FREQ_REPORT = 60042;
} // namespace sig

// One row of the signal-name table.
struct SSignalName {
    int32_t id;       // signal id
    const char* name; // name shown in traces
};

// The suite's table, ended by the row {0, "END_OF_TABLE"}.
extern const SSignalName gSignalNames[];

// Writes the name of the first row with the id (or the id in decimal when the scan reaches the
// terminating row first) into out, which holds at least 27 characters; returns out.
char* SignalName(const SSignalName* table, int32_t id, char* out);
