// The logger's state machine: receives datagrams and command sentences, writes the datagram log
// files, rotates them, supervises the input and reports its state to the operator interface.
#pragma once

#include "fsm/ApplFsm.h"
#include "fsm/ORMSignal.h"
#include "logger/ClockRotation.h"
#include "logger/DataInput.h"
#include "logger/FreeSpaceWatch.h"
#include "logger/KeptSockets.h"
#include "logger/LossCounts.h"
#include "logger/PublishedPaths.h"
#include "logger/RecordingGap.h"
#include "logger/RecordingParameters.h"
#include "logger/recording/RecordingSink.h"

#include <ace/Semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CDatagramPool;
class CDatagramQueue;
class CDatagramRing;
class CRingSignals;
class CMetricsWriter;
class CRateMonitor;
class CRecordingRecord;
class CTraceLimiter;
class LogTrace;
struct SMetricsFigures;

// What a start found left in the ring by the process before it.
struct SLeftInQueue {
    bool openFirst = false;      // a resumed recording opens its file before they are handled
    int64_t firstDatagramAt = 0; // the file's time: a datagram's receive time (ns), 0: now
    uint64_t unqueued = 0;       // datagrams its last receive round took and did not queue:
                                 // lost to the recording, if one is resumed
};

class CDAXControl : public CApplFsm<CDAXControl, CORMSignal> {
  public:
    using Signal = CORMSignal;

    enum State : uint32_t { IDLE = 1, DBINIT, WAIT_LOGGING, PREP_LOGGING, ACTIVE_LOGGING, DBERROR };

    CDAXControl(const char* processName, uint32_t initialState, LogTrace* trace, uint8_t debugMask);
    ~CDAXControl() override; // stops threads and receivers, closes the file, says the end

    void InitJob() override;
    void Unhandled(const Signal& signal) override; // counts what came behind sentence 24
    void ExternalBatchDone() override; // what the batch wrote is checked against a removal
    // Kernel drops count from a recording's start command to its stop.
    void SignalHandled(int32_t causeId, uint32_t causeCount, bool changed, bool kept) override;
    void InputTally(int32_t id, uint32_t count) override;        // refused datagrams, until judged
    const std::string& InitError() const { return m_initError; } // a port InitJob could not bind

    // Jobs (one per transition row; each frees the signal's data unless it keeps the signal).
    void JobReadDB(Signal*& signal);
    void JobReadDBError(Signal*& signal);
    void JobWaitLogging(Signal*& signal);
    void JobPrepLogging(Signal*& signal);
    void JobStartLogging(Signal*& signal);
    void JobOpenResumed(Signal*& signal); // the resumed file, before what the last run left
    void JobLog(Signal*& signal);
    void JobCountRefused(Signal*& signal); // losses while logging; else as JobDisregardSig
    void JobStopPrep(Signal*& signal);
    void JobStopLogging(Signal*& signal);
    void JobDisregardSig(Signal*& signal);
    void JobIgnoreSig(Signal*& signal);
    void JobTerminate(Signal*& signal);
    void JobCheckInput(Signal*& signal);
    void JobInputFreqReport(Signal*& signal);
    void JobTimedPrepLogging(Signal*& signal);
    void JobTimedNewFile(Signal*& signal);
    void JobNewFile(Signal*& signal);
    void JobClockBoundary(Signal*& signal); // on the clock: the boundary's timer or its mark
    void JobRestartLog(Signal*& signal);
    void JobErrRestartLog(Signal*& signal);
    void JobNoLogFile(Signal*& signal);
    void JobRecordingSealed(Signal*& signal); // the message of each recording sealed

    // Sends a sentence as one datagram to an endpoint "host:port"; the result is not reported.
    void SendSentence(const std::string& sentence, const std::string& endpoint);
    void StopTakingData(); // any thread: no more datagrams, before a termination signal's end
    void RebindDataPort(int32_t port); // failed: the port stays, tried again at each check

    // Read access for tests and tools.
    const std::string& LogDirectory() const { return logDirectory; }
    const std::string& FileNamePattern() const { return fileNamePattern; }
    int32_t IntervalMinutes() const { return intervalMinutes; }
    int32_t DataPort() const { return dataPort; }
    const std::string& CurrentLogFile() const { return currentLogFile; }
    int32_t OpenFailCount() const { return openFailCount; }
    int32_t MaxWaitSeconds() const { return maxWaitSeconds; }
    bool LogFileOpen() const { return recordingSink && recordingSink->IsWritable(); }
    uint16_t CommandPort() const;
    uint16_t BoundDataPort() const;
    uint64_t ReceiverBeats() const; // grows each second while the data socket's reader lives
    bool HasRateMonitor() const { return rateMonitor != nullptr; }
    SLossCounts LossCounts() const; // datagrams lost so far, by cause (any thread)
    SBehindEnd BehindEnd() const { return behindEnd; }
    std::string ServiceStatus() const; // one line for the service manager (any thread)
    // The UTC clock (ms since the epoch) of rotation and file names; tests set their own.
    void SetWallClock(int64_t (*clockMs)()) { rotation.SetWallClock(clockMs); }
    // The receive time up to which the data receiver has handed every datagram on; for tests.
    void SetHandedOnClock(int64_t (*clockMs)()) { rotation.SetHandedOnClock(clockMs); }
    // Before Start: the metrics file (empty: none), written from a successful start to the end.
    void SetMetricsFile(const std::string& nativePath) { metricsPath = nativePath; }
    SMetricsFigures MetricsFigures() const; // as the metrics file shows them (any thread)

  private:
    void StopBothTimers();
    void StartBothTimers();
    void StartNewFileTimer(bool expired = false); // either kind; expired: it has just fired
    void StopNewFileTimer();                      // either kind
    void StartWaitDataTimer();
    void DropRateMonitor();
    void LeaveResume();        // none to resume: the drops' span ends, a kept socket gives way
    void TakeDataSocketBase(); // the data socket's port and drop base are the recording's now
    void NoteSocketDrops();    // the note keeps how far the data socket's drops are accounted for
    void TraceLosses();        // the run's loss counts as a trace line
    [[noreturn]] void EndWithThreadsRunning(); // the job thread did not end in time
    void CountDatagram();
    bool OpenFileFor(int64_t receivedAt); // a new file named for a datagram received then
    void ApplyStartCommand(const Signal& signal);
    void WarnOutOfRangeTokens(); // says which integer tokens are out of range, and what is used
    void ReadOptionalTokens();
    int32_t StartDataPort() const;
    void ReportLosses();
    void TellLossesNow(); // held lines and the losses since the last report, now
    void ReleaseBacklogMemory(bool now);
    // The queue (DAXQueue.cpp): the ring, the receivers' hand-over into it, what it still holds.
    bool MakeQueue(uint64_t limitBytes); // false with m_initError
    void QueueBatch(unsigned char* const* buffers, const std::size_t* lengths, std::size_t count);
    bool QueueCommand(const unsigned char* bytes, std::size_t count, const SDropBracket& drops);
    // What the last process left in the ring: its last write settled, its tallies pending.
    void TakeUpLeftRecords(CDatagramRing& ring);
    // At the end: left for the next start (a termination signal, a ring that lasts), else
    // counted as behind sentence 24 and passed.
    void CountLeftInQueue();
    void CheckFreeSpace();
    void SendStatus(const char* word);
    void FreeData(Signal*& signal);
    // The recording's output (DAXRecordingOutput.cpp): the log file behind the sink.
    std::unique_ptr<IRecordingSink> NewLogFile();
    bool OpenRecording();                // opens currentLogFile; false with openFailReason
    void WriteRecording(Signal& signal); // takes the data it wrote, kept to the removal check
    bool CloseRecording();
    void EndRecordingBatch(); // what the batch wrote is checked against a removal
    void CountReport(const SSinkReport& report); // a replacement that failed ends the start
    void CountWritten(uint64_t bytes);           // one more datagram of bytes written
    // The recording across runs (DAXRecording.cpp).
    void SealInterruptedRecordings(); // seals what the run before left, off the job thread
    void NoteRecording(bool on);      // on from a start until the stop, the end or a failure
    bool ResumeRecording();           // a recording the last run left on starts again
    void PublishLogDirectory(const std::string& directory); // whose free space the metrics say
    void StartMetrics();     // the writer, from the end of InitJob to the end
    void WriteMetricsSoon(); // logging stopped: the metrics are written now
    void StopMetrics();

    // The parameters.
    std::string logDirectory;      // directory of the datagram log files
    std::string fileNamePattern;   // file-name pattern with date/time tokens
    int32_t intervalMinutes = 0;   // minutes between file rotations
    int32_t dataPort = 0;          // UDP port of the data receiver, the one bound
    int32_t wantedDataPort = 0;    // port asked for; differs from dataPort while a move is due
    std::string currentLogFile;    // full path of the file being written, or of the last one
    bool checksumFile = true;      // RUNT_PARAM_DAX_CHECKSUM: a closed file gets "<file>.sha256"
    std::string statusEndpoint;    // "127.0.0.1:4002": where status sentences go
    int32_t maxWaitSeconds = 0;    // seconds without data before the input check complains
    int32_t expectedRateHz = 0;    // RUNT_PARAM_DAX_EXPECTED_RATE; 0: no rate monitor
    int32_t ratePercent = 0;       // RUNT_PARAM_DAX_RATE_PERCENT: report below this share
    int32_t syncPeriodSeconds = 1; // RUNT_PARAM_DAX_SYNC_PERIOD: fdatasync period, 0: at close
    SRecordingState recording;     // the recording that is on, and whether to resume it
    CClockRotation rotation;       // RUNT_PARAM_DAX_ALIGN_TO_CLOCK: the boundaries of the files
    CFreeSpaceWatch freeSpace;     // RUNT_PARAM_DAX_MIN_FREE_MB: warns before the disk fills
    std::string metricsPath;       // native path of the metrics file, or empty

    // What the jobs work with.
    std::string m_initError;                     // why InitJob failed, empty when it did not
    bool runtimeStarted = false;                 // Start has built queues and timers (InitJob ran)
    std::unique_ptr<CDatagramPool> datagramPool; // buffers the datagrams are received into
    std::unique_ptr<CDatagramQueue> datagramQueue; // where they wait for the job thread
    std::unique_ptr<CRingSignals> ringSignals;     // its records as the job thread's signals
    std::shared_ptr<CTraceLimiter> floodLimiter; // one warning line per cause and input check
    std::unique_ptr<CRateMonitor> rateMonitor;   // optional input-rate monitor
    std::unique_ptr<CRecordingRecord> record; // the note and the seals; told by the file's syncer
    std::unique_ptr<IRecordingSink> recordingSink; // the log file: ends before the record, the pool
    CRecordingGap recordingGap; // how long nothing was recorded before the resumed recording
    SLeftInQueue leftQueue;     // what the last process left in the ring, handled first
    // After a termination signal: the steady-clock time (ns) after which the job thread takes
    // nothing more from the ring, which keeps it for the next start; 0: none.
    std::atomic<int64_t> endStreamBy{0};
    CDataInput input;           // the receivers, the I/O thread and the recording's drops
    CKeptSockets keptSockets;   // the sockets the service manager keeps across a restart
    CPublishedPaths published;  // the file open and the log directory, for other threads
    std::unique_ptr<CMetricsWriter> metrics;                 // null when not published
    std::chrono::steady_clock::time_point lastMemoryRelease; // memory last given back

    // The counters.
    int32_t openFailCount = 0;                 // failed opens since the last successful one
    std::string openFailReason;                // why the last open failed, in the system's words
    std::string writeFailReason;               // why the last datagram was not written
    bool dataSeen = false;                     // a datagram was logged since the last input check
    std::atomic<uint64_t> writeLosses{0};      // datagrams not written
    std::atomic<uint64_t> queueLosses{0};      // datagrams refused by the queue while logging
    std::atomic<uint64_t> refusedPending{0};   // refused for want of room, not yet judged
    SBehindEnd behindEnd;                      // counted by Unhandled at shutdown
    SLossCounts reportedLosses;                // counts at the last loss report
    std::atomic<uint64_t> datagramsWritten{0}; // datagrams written in this run
    std::atomic<uint64_t> bytesWritten{0};     // datagram bytes written in this run
    std::atomic<uint64_t> filesClosed{0};      // log files closed
    std::atomic<uint64_t> checksumFailures{0}; // closed files left without a checksum file
    std::atomic<uint64_t> discarded{0};        // datagrams that arrived while logging was off
    double startTime = 0;                      // Unix time the controller was made
};

// Released once by JobTerminate; the main routine waits on it.
ACE_Semaphore& EndSemaphore();
