// The logger's counters as a Prometheus text exposition (format 0.0.4): the file that
// node_exporter's textfile collector publishes and daxctl stats reads.
#pragma once

#include <cstdint>
#include <string>

// One reading of the logger, taken on the metrics thread.
struct SMetricsFigures {
    uint64_t received = 0;         // "#DAX" datagrams taken off the data socket
    uint64_t written = 0;          // datagrams written to log files
    uint64_t bytesWritten = 0;     // their bytes
    uint64_t lostKernel = 0;       // dropped by the kernel: socket buffer full
    uint64_t lostQueue = 0;        // refused by the queue: over its byte limit
    uint64_t lostWrite = 0;        // not written: write error or no file open
    uint64_t refusedPending = 0;   // refused for want of room, not yet judged lost or not
    uint64_t discarded = 0;        // arrived while logging was off, discarded as intended
    uint64_t messagesFailed = 0;   // system messages the suite database did not store
    uint32_t state = 0;            // CDAXControl::State
    bool logging = false;          // logging is on (a file is open or one is due)
    std::string file;              // native path of the open log file, empty when none
    uint64_t filesClosed = 0;      // log files closed
    uint64_t checksumFailures = 0; // closed files left without their checksum file
    uint64_t queueBytes = 0;       // queue memory the waiting datagrams fill
    uint64_t queueLimitBytes = 0;  // the most they may fill
    std::string logDirectory;      // native directory of the log files, empty before any
    bool freeKnown = false;        // freeBytes holds a value
    uint64_t freeBytes = 0;        // free bytes of the log directory's file system
    double lastDatagramTime = 0;   // Unix time of the last datagram received, 0 when none
    double startTime = 0;          // Unix time the logger started
    double recordingGapSeconds = 0; // nothing recorded before the resumed recording, 0: none
    double recordingGapEndTime = 0; // Unix time of the first datagram written after it, 0: none
    double writtenPerSecond = 0;   // datagrams written per second over the last interval
    double bytesPerSecond = 0;     // bytes written per second over the last interval
    double intervalSeconds = 0;    // length of that interval
    std::string version;           // the logger's version
};

// A label value with backslash, double quote and line feed escaped as the format asks.
std::string EscapeLabelValue(const std::string& value);

// Every metric with its HELP and TYPE lines, each line ended by a line feed.
std::string MetricsText(const SMetricsFigures& figures);

// Name of a state as the metric's label has it ("ACTIVE_LOGGING"); "UNKNOWN" for others.
const char* StateLabel(uint32_t state);
