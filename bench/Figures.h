// The figures one run of the benchmark collects, per recorder and datagram size.
#pragma once

#include "bench/Recorder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The median of the values (the mean of the middle two of an even count); -1 when there are none.
inline double MedianOf(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One recorder at one datagram size.
struct SSizeFigures {
    double zeroLossRate = 0; // median over the searches of the highest clean rate (0: none)
    std::vector<double> zeroLossRuns; // highest clean rate of each search, in the order run
    bool rateIsFloor = false;         // clean already at the start rate: at least this much
    double failedRate = 0;            // lowest probed rate that was not clean (0: none)
    bool senderBound = false;         // that rate failed only because the sender fell behind
    int probes = 0;                   // probes the search took
    double cpuRate = 0;               // rate of the CPU run
    double cpuMicros = -1;            // recorder CPU per datagram in the CPU run, microseconds
    bool cpuLossless = false;         // the CPU run lost nothing
    double memoryRate = 0;            // rate of the memory run
    uint64_t memoryCount = 0;         // datagrams of the memory run
    long residentIdleKiB = -1;        // before the memory run
    long residentAfterKiB = -1;       // after it
    bool memoryLossless = false;      // the memory run lost nothing
};

// One recorder over the whole run.
struct SRecorderFigures {
    ERecorder kind = ERecorder::DaxLogger;
    std::map<std::size_t, SSizeFigures> sizes; // by datagram size
    std::vector<double> startups;              // start to first accepted datagram, each trial, s
    double instructions = -1;                  // user-space instructions per datagram (callgrind)
    std::map<double, int64_t> stallLost;       // by stall seconds: datagrams lost (-1: no trial)
    // Starts and stops amid a stream, by stall seconds (0: none): datagrams recorded while
    // logging was off plus missing while it was on (-1: the trial did not run).
    std::map<double, int64_t> orderWrong;
    std::string callgrindNote; // why there is no figure, or what to know about it
};

// Where the run took place.
struct SMachine {
    int cores = 0;
    std::string cpuModel;
    std::string kernel;
    long memoryMiB = 0;
    std::string rmemMaxBefore; // net.core.rmem_max found
    std::string rmemMaxDuring; // what it was during the run
    bool rmemRaised = false;   // this program raised it (as root) and put it back after
    std::string loadBefore;    // /proc/loadavg at the start
    std::string loadAfter;     // and at the end
    std::string startedUtc;    // date and time of the start
    double minutes = 0;        // length of the run
    std::string shaFlag;       // the processor's SHA-256 instruction flag, empty: none
    // SHA-256 throughput by datagram size (`openssl speed -evp sha256` on the recorder's core),
    // bytes per second; missing or -1 where openssl gave none.
    std::map<std::size_t, double> sha256BytesPerSecond;
};

} // namespace bench
