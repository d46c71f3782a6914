// One trial: a fresh recorder process, started and primed, then one paced stream of numbered
// datagrams, the wait until it has written what it got, the measurements, and the check of its
// file. Every figure of the report comes from trials.
#pragma once

#include "bench/FeedSender.h"
#include "bench/Recorder.h"
#include "bench/StallDisk.h"
#include "bench/StreamCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct STrialPlan {
    std::size_t size = 1400;         // bytes per datagram
    uint64_t count = 0;              // datagrams in the stream
    double rate = 0;                 // datagrams per second
    bool verify = true;              // check the file; false: its bytes are dropped while recording
    std::string callgrindOut;        // run the recorder under callgrind, writing here
    double primeInterval = 0.002;    // seconds between priming datagrams
    double readyTimeout = 30;        // seconds for the recorder to record its first datagram
    double quietSeconds = 0.25;      // no growth for this long: the recorder has written all it got
    double settleSeconds = 0;        // pause before the resident size after the stream is read
    CStallDisk* stallDisk = nullptr; // the recorder writes there, and it stalls during the stream
    double stallAt = 0;              // seconds into the stream when the disk freezes
    double stallSeconds = 0;         // how long it stays frozen
    // The logger only: the stream goes in blocks of this many datagrams, with a stop sentence
    // after the first block, a start after the second, and so on (0: one block, no sentence).
    uint64_t commandEvery = 0;
};

struct STrialResult {
    bool started = false;       // the recorder recorded a priming datagram
    std::string failure;        // why it did not, or what went wrong after
    double startupSeconds = -1; // process start to the first datagram it accepted
    int primes = 0;             // priming datagrams it recorded (removed before the stream)
    SSendResult send;           // the stream as sent
    bool complete = false;      // the file reached count * size bytes
    double lagSeconds = -1;     // last datagram sent to last byte written
    uint64_t recordedBytes = 0; // file length after the stream
    double cpuSeconds = -1;     // recorder CPU (user + system) during the stream
    long residentIdleKiB = -1;  // VmRSS after priming, before the stream
    long residentAfterKiB = -1; // VmRSS after the stream
    SStreamReport check;        // the file's check (when verified)
    bool endedOnItsOwn = false; // the recorder ended when asked
    // With sentences amid the stream: datagrams recorded that were sent while logging was off,
    // and missing that were sent while it was on (every file of the trial read).
    uint64_t recordedWhileOff = 0;
    uint64_t missingWhileOn = 0;

    // Every datagram recorded once, intact and in order (or, unverified, the full length).
    bool Lossless(const STrialPlan& plan) const;
    // Lossless, and done within `lagAllowance` of the probe's length after the last send.
    bool KeptUp(const STrialPlan& plan, double lagAllowance) const;
    // The sender could not keep the planned rate (it shares its core with the kernel's side of
    // the loopback): the trial says nothing about the recorder at that rate.
    bool SenderFellBehind(const STrialPlan& plan) const;
};

class CTrialRunner {
  public:
    // Trials run in numbered directories under workDir; recorders come from setup.
    CTrialRunner(const std::string& workDir, const SRecorderSetup& setup);

    STrialResult Run(ERecorder kind, const STrialPlan& plan);
    // Trials run so far.
    int Runs() const { return m_runs; }

  private:
    std::string m_workDir;  // scratch directory of the trials
    SRecorderSetup m_setup; // recorder programs and ports
    int m_runs = 0;         // trials started
};

} // namespace bench
