// The benchmark's parameters: what is measured, how long, and where things are.
#pragma once

#include "bench/Recorder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct SBenchOptions {
    std::string workDir;            // scratch directory: trial files, logs, callgrind outputs
    std::string vormRoot;           // the logger's provisioned suite
    std::string vormRootNoChecksum; // the same with RUNT_PARAM_DAX_CHECKSUM at 0: "no-checksum"
    std::string vormRootNoSync;     // the same with RUNT_PARAM_DAX_SYNC_PERIOD at 0: "no-sync"
    std::string binDir;             // daxlogger and dax_minimal_reader
    std::string socat = "socat";
    std::string reference;         // another daxlogger build, measured as the recorder "reference"
    std::string out;               // the markdown report is written here (always printed too)
    std::string docs;              // the report replaces the marked section of this file
    std::string revision;          // source revision named in the report
    std::string name = "DAXBENCH"; // -name of the logger
    uint16_t port = 23041;         // data port of every recorder
    int senderCpu = 0;             // core of the sender (and of this program)
    int recorderCpu = 1;           // core of the recorder
    std::vector<std::size_t> sizes = {64, 1400, 8192, 60000};
    std::vector<ERecorder> candidates = {ERecorder::DaxLogger, ERecorder::Minimal,
                                         ERecorder::Socat};

    // Zero-loss search: halve from the start rate until clean, then bisect.
    std::map<std::size_t, double> startRates = {
        {64, 1000000}, {1400, 800000}, {8192, 320000}, {60000, 80000}};
    double probeSeconds = 2;    // length of one probe
    double probeMaxMiB = 1024;  // a probe sends at most this much (shortening the probe)
    double tolerance = 0.15;    // bisect until the failing rate is within this of the clean one
    double lagAllowance = 0.10; // a clean probe is written within this share of its length
    int retries = 1;            // a probe that is not clean is repeated this often before it fails
    int searchRuns = 3;         // searches per size and recorder, interleaved; the median counts

    // CPU per datagram at fixed rates: the median of a few interleaved runs.
    double cpuRate = 20000;     // datagrams per second
    double cpuRateLarge = 2000; // the same for datagrams of 32 KiB and more
    double cpuSeconds = 4;      // length of one CPU run
    int cpuRuns = 3;            // CPU runs per recorder and size; the median counts

    // Resident memory over a long run, at a share of each recorder's zero-loss rate.
    uint64_t memoryCount = 1000000;
    double memoryLoad = 0.5;

    // Instructions per datagram under callgrind: marginal between two runs.
    bool callgrind = true;
    std::size_t callgrindSize = 1400;
    double callgrindRate = 2000;
    uint64_t callgrindShort = 2000;
    uint64_t callgrindLong = 20000;

    // The log disk frozen while a stream arrives: 1,400-byte datagrams at 20,000/s, frozen half a
    // second in, the stream going on 2 s after the thaw.
    std::vector<double> stallSeconds = {1, 3, 8};
    double stallRate = 20000;
    std::size_t stallSize = 1400;

    // Starts and stops amid a fast stream (the logger only): blocks of orderBlock datagrams at
    // orderRate, a stop after the first, a start after the second, ...; once as it is, once with
    // the disk frozen for orderStall seconds.
    uint64_t orderBlock = 300;
    uint64_t orderBlocks = 40;
    double orderRate = 20000;
    double orderStall = 3;

    // Which measures run: any of search, cpu, memory, callgrind, stall, order (default all).
    bool search = true;
    bool cpu = true;
    bool memory = true;
    bool stall = true;
    bool order = true;

    bool raiseReceiveBuffers = true; // raise net.core.rmem_max to 64 MiB for the run (root)
    std::string note;                // conditions of the run, printed with the table
};

// Reads the command line; false with a message in `error`. "--help" sets `help`.
bool ParseOptions(int argc, char** argv, SBenchOptions& options, bool& help, std::string& error);

// The usage text.
std::string Usage();

} // namespace bench
