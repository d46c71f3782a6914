// The logger's state machine: receives datagrams and command sentences, writes the datagram log
// files, rotates them, supervises the input and reports its state to the operator interface.
#pragma once

#include "fsm/ApplFsm.h"
#include "fsm/ORMSignal.h"
#include "logger/CommandDropBase.h"
#include "logger/FreeSpaceWatch.h"
#include "logger/RecordingGap.h"
#include "logger/RecordingParameters.h"
#include "logger/RotationClock.h"
#include "logger/SpanCount.h"
#include "logger/recording/RecordingSink.h"
#include "platform/HeldDescriptor.h"

#include <ace/Semaphore.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CRecordingRecord;

class CDatagramPool;
class CMetricsWriter;
struct SMetricsFigures;
class CSignalDataOwner;
class CUdpReceiver;
class CRateMonitor;
class CTraceLimiter;
class LogTrace;

class CDAXControl : public CApplFsm<CDAXControl, CORMSignal> {
  public:
    using Signal = CORMSignal;

    // States, numbered from 1 as in the table.
    enum State : uint32_t {
        IDLE = 1,
        DBINIT,
        WAIT_LOGGING,
        PREP_LOGGING,
        ACTIVE_LOGGING,
        DBERROR,
    };

    CDAXControl(const char* processName, uint32_t initialState, LogTrace* trace, uint8_t debugMask);
    // Stops receivers, timers and threads, closes the log file and writes the closing lines.
    // The process exit that follows is the main routine's.
    ~CDAXControl() override;

    void InitJob() override;
    // Counts what arrived behind sentence 24 as it is discarded.
    void Unhandled(const Signal& signal) override;
    // Checks the datagrams the batch wrote against a removal of the file.
    void ExternalBatchDone() override;
    // Kernel drops count from a recording's start command to its stop.
    void SignalHandled(int32_t causeId, uint32_t causeCount, bool changed, bool kept) override;
    // Counts datagrams refused for want of room until the job thread judges them (any thread).
    void InputTally(int32_t id, uint32_t count) override;

    // Non-empty when InitJob could not bind a port: the logger would be deaf.
    const std::string& InitError() const { return m_initError; }

    // Jobs (one per transition row; each frees the signal's data unless it keeps the signal).
    void JobReadDB(Signal*& signal);
    void JobReadDBError(Signal*& signal);
    void JobWaitLogging(Signal*& signal);
    void JobPrepLogging(Signal*& signal);
    void JobStartLogging(Signal*& signal);
    void JobLog(Signal*& signal);
    // Datagrams the queue refused while logging: losses. Elsewhere they meet JobDisregardSig, as
    // they would have if queued.
    void JobCountRefused(Signal*& signal);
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
    // Rotation on the clock (DAXClockRotation.cpp): the boundary's timer, or its mark behind
    // every datagram received before it.
    void JobClockBoundary(Signal*& signal);
    void JobRestartLog(Signal*& signal);
    void JobErrRestartLog(Signal*& signal);
    void JobNoLogFile(Signal*& signal);
    // Raises the system message of each interrupted recording sealed since the last time.
    void JobRecordingSealed(Signal*& signal);

    // Sends a sentence as one datagram to an endpoint "host:port"; the result is not reported.
    void SendSentence(const std::string& sentence, const std::string& endpoint);
    // Takes no more datagrams off the data socket (any thread): before a termination signal's end,
    // so that what was taken is all handled first.
    void StopTakingData();
    // Moves the data receiver to another port; on failure it stays on the port it has, and the
    // move is tried again at each input check.
    void RebindDataPort(int32_t port);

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
    // Grows at least once a second while the thread that takes datagrams off the data socket
    // lives and is not stuck (any thread): for the service watchdog.
    uint64_t ReceiverBeats() const;
    bool HasRateMonitor() const { return rateMonitor != nullptr; }

    // Datagrams lost so far, by cause.
    struct SLossCounts {
        uint64_t kernel = 0; // dropped by the kernel: socket buffer full
        uint64_t queue = 0;  // refused by the queue (full) where they would have been logged
        uint64_t write = 0;  // not written: write error or no file open
    };
    SLossCounts LossCounts() const;
    // Every kernel drop of the data sockets so far, while recording or not (dataReceiverLock
    // held).
    uint64_t AllKernelDropsLocked() const;

    // What arrived behind sentence 24 and was never handled: counted at shutdown.
    struct SBehindEnd {
        uint64_t datagrams = 0; // queued or refused for want of room
        uint64_t commands = 0;  // command sentences
    };
    SBehindEnd BehindEnd() const { return behindEnd; }

    // What the logger is doing, in one line for the service manager (any thread).
    std::string ServiceStatus() const;

    // The UTC clock (milliseconds since the epoch) that clock-aligned rotation and new file
    // names read; tests set a clock of their own before logging starts.
    void SetWallClock(int64_t (*clockMs)()) { wallClockMs = clockMs; }
    // The same for the receive time up to which the data receiver has handed every datagram on
    // (UTC milliseconds): tests that set the datagrams' receive times set this too.
    void SetHandedOnClock(int64_t (*clockMs)()) { handedOnMs = clockMs; }
    // Before Start: the counters go to the metrics file at nativePath (empty: nowhere), written
    // from a thread of its own from a successful start until the controller ends.
    void SetMetricsFile(const std::string& nativePath) { metricsPath = nativePath; }
    // The counters as the metrics file shows them (any thread; no file-system call).
    SMetricsFigures MetricsFigures() const;

  private:
    void StopBothTimers();
    void StartBothTimers();
    // expired: the rotation timer has just fired (matters for rotation on the clock).
    void StartNewFileTimer(bool expired = false);
    // Stops the rotation timer, of either kind.
    void StopNewFileTimer();
    // When a new file begins (UTC milliseconds), first its first datagram: now, or on the clock
    // that datagram's receive time; either way the boundary just reached when it reads a moment
    // before it.
    int64_t NewFileStartMs(const Signal& first) const;
    // On the clock: the datagram was received at or after the boundary the open file ends at.
    bool ClockBoundaryPassed(const Signal& datagram) const;
    // The receive time up to which every datagram has been handed on to the queues.
    int64_t HandedOnThroughMs() const;
    void StartWaitDataTimer();
    void DropRateMonitor();
    // A data receiver on ioContext, its callbacks set, not yet receiving.
    std::unique_ptr<CUdpReceiver> NewDataReceiver();
    // The sockets the service manager keeps across a restart (DAXServiceSockets.cpp): one it
    // passed is adopted before the receiver starts, when it fits the port; a bound one is given
    // to its store (replacing the one of that name after a port move); the operator's end takes
    // them out, so that the ports close with the service. A passed socket on one of ports (the
    // earliest preferred) is adopted, its port in *adopted (0: none). Adopting says whether the
    // store holds other sockets of that name, closed here, to be replaced.
    bool AdoptPassedSocket(CUdpReceiver& receiver, const char* name,
                           const std::vector<uint16_t>& ports, uint16_t* adopted);
    void KeepSocket(const CUdpReceiver& receiver, const char* name, bool replace);
    // Adopts a passed data socket: on the port of a recording to resume (the note's) when one is
    // there, else on dataPort. The first is read until it is empty before the resumed start
    // moves to the token's port (RebindDataPort drains). Says whether the store holds stale ones.
    bool AdoptDataSocket(int commandPort);
    // The data port of the recording the note keeps for a resume, when it is a port the logger
    // may take (1 to 65535, not the command port); else 0, said when the note holds another.
    uint16_t RecordingPortToKeep(int commandPort);
    // A recording to resume was not: the span its drops counted in since the adoption ends, and
    // a data socket kept on its port gives way to the token's.
    void LeaveResume();
    // The data socket in use is the recording's from now: its port, and its drop counter as the
    // base its later drops count from (into the parameters; the caller notes them).
    void TakeDataSocketBase();
    // Says which inherited sockets were closed because LISTEN_PID named another process, and,
    // when a port could not be bound, that that process may hold it.
    void TellForeignSockets();
    void ForgetKeptSockets();
    // Notes how far the data socket's drop counter is accounted for, for a process that takes
    // the socket over from this one (a report was made).
    void NoteSocketDrops();
    // Writes the run's loss counts as a trace line.
    void TraceLosses();
    // Shutdown when the job thread did not end in time: writes the closing lines and ends the
    // process without freeing anything.
    [[noreturn]] void EndWithThreadsRunning();
    void CountDatagram();
    void ApplyStartCommand(const Signal& signal);
    void ApplyStartTokens(bool withDefaults);
    // Says at start which integer tokens hold a value outside their range, and what is used.
    void WarnOutOfRangeTokens();
    void ReadOptionalTokens();
    int32_t StartDataPort() const;
    void ReportLosses();
    // Logging stops, resets, starts again or the process ends: held lines and the losses since
    // the last report are told now, not at an input check that may be days away.
    void TellLossesNow();
    void ReleaseBacklogMemory(bool now);
    void CheckFreeSpace();
    void SendStatus(const char* word);
    void FreeData(Signal*& signal);
    // The recording's output (DAXRecordingOutput.cpp): the jobs open, write and close the
    // recording through its sink and count what it reports. The log file, its trace the
    // controller's.
    std::unique_ptr<IRecordingSink> NewLogFile();
    // Opens currentLogFile; false with openFailReason saying why.
    bool OpenRecording();
    // Takes the data of a datagram it wrote over: the sink keeps it until its removal check.
    void WriteRecording(Signal& signal);
    bool CloseRecording();
    // The batch ends: what it wrote is checked against a removal of the file.
    void EndRecordingBatch();
    // The sink's report into the counters; a file that could not be replaced ends the start.
    void CountReport(const SSinkReport& report);
    // One more datagram of bytes written, for ServiceStatus and the metrics.
    void CountWritten(uint64_t bytes);
    // Interrupted recordings (DAXRecording.cpp): the recording's durable record seals them off
    // the job thread, and writes owed checksum files until they are written.
    void SealInterruptedRecordings();
    // The recording is on from a start command (the parameters in force are kept in the note)
    // until the operator's stop or end, or a start that fails; off, the note keeps files only.
    void NoteRecording(bool on);
    // At the first wait for logging: a recording the last run left on starts again, through the
    // suite's own start (a start sentence posted to the logger itself). False when there is none.
    bool ResumeRecording();
    // The directory whose file system the metrics report the free space of.
    void PublishLogDirectory(const std::string& directory);
    // The metrics writer: started at the end of InitJob when a file is set, asked for a write
    // when logging stops, and stopped (after its last write) before the controller ends.
    void StartMetrics();
    void WriteMetricsSoon();
    void StopMetrics();

    std::string logDirectory;     // directory of the datagram log files
    std::string fileNamePattern;  // file-name pattern with date/time tokens
    int32_t intervalMinutes = 0;  // minutes between file rotations
    int32_t dataPort = 0;         // UDP port of dataReceiver, the one really bound
    int32_t wantedDataPort = 0;   // port asked for; differs from dataPort while a move is due
    std::string currentLogFile;   // full path of the file being written, or of the last one
    bool checksumFile = true; // RUNT_PARAM_DAX_CHECKSUM: a closed file gets "<file>.sha256"
    std::unique_ptr<CDatagramPool> datagramPool;      // buffers the datagrams are received into
    std::unique_ptr<CUdpReceiver> dataReceiver;       // receives the datagrams
    std::unique_ptr<CUdpReceiver> commandReceiver;    // receives the command sentences
    std::string statusEndpoint;   // "127.0.0.1:4002": where status sentences go
    int32_t openFailCount = 0;    // failed opens since the last successful one
    std::string openFailReason;   // why the last open failed, in the system's words
    std::string writeFailReason;  // why the last datagram was not written
    int32_t maxWaitSeconds = 0;   // seconds without data before the input check complains
    bool dataSeen = false;        // a datagram was logged since the last input check
    CRateMonitor* rateMonitor = nullptr;  // optional input-rate monitor, owned
    std::shared_ptr<boost::asio::io_context> ioContext;  // shared by both receivers
    std::shared_ptr<CTraceLimiter> floodLimiter; // one warning line per cause and input check

    // Beyond the classic fields: the I/O thread, owned and joined at shutdown.
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        ioWork;                    // keeps the run loop alive between receives
    std::thread ioThread;          // runs ioContext
    std::string m_initError;       // why InitJob failed, empty when it did not
    bool runtimeStarted = false;   // Start has built queues and timers (InitJob ran)

    int32_t expectedRateHz = 0;    // RUNT_PARAM_DAX_EXPECTED_RATE; 0: no rate monitor
    int32_t ratePercent = 0;       // RUNT_PARAM_DAX_RATE_PERCENT: report below this share
    int32_t syncPeriodSeconds = 1; // RUNT_PARAM_DAX_SYNC_PERIOD: fdatasync period, 0: at close
    // The note of the files owed a seal or a checksum file, the seals and those checksum files;
    // ends after the syncer, which tells it what is durable.
    std::unique_ptr<CRecordingRecord> record;
    // Where the recording goes: the log file. It tells the record, and its digest gives buffers
    // back to the pool: declared after both, so that it ends first.
    std::unique_ptr<IRecordingSink> recordingSink;
    SRecordingState recording; // the recording that is on, and whether to resume it
    CRecordingGap recordingGap; // how long nothing was recorded before the resumed recording
    std::chrono::steady_clock::time_point lastMemoryRelease; // memory last given back
    std::atomic<uint64_t> writeLosses{0}; // datagrams not written
    std::atomic<uint64_t> queueLosses{0}; // datagrams refused by the queue while logging
    std::atomic<uint64_t> refusedPending{0}; // refused for want of room, not yet judged
    SBehindEnd behindEnd;                 // counted by Unhandled at shutdown
    std::atomic<uint64_t> datagramsWritten{0}; // datagrams written in this run
    mutable std::mutex statusLock; // guards statusFile
    std::string statusFile;        // native path of the file last opened, for ServiceStatus
    mutable std::mutex dataReceiverLock; // guards the dataReceiver pointer and its replacement
                                         // against readers on other threads during a port move
    bool takingDataStopped = false;      // StopTakingData was called; under dataReceiverLock
    CCommandDropBase commandDropBase;    // kernel drops of data receivers replaced by a port move,
                                         // and what commands' marks count on top of
    uint32_t keptSocketDrops = 0;   // the kept data socket's drop counter when it was adopted
    uint64_t keptSocketInode = 0;   // that socket's inode, to match what the note accounted
    uint64_t lostBesideKept = 0;    // datagrams that waited in a second passed socket on its port
    bool onRecordingPort = false;   // the data socket is a recording's kept one, not the token's
    bool resumeSpan = false;        // a resumed recording's drops count from the adoption of its
                                    // socket to its start; under dataReceiverLock
    std::map<int32_t, platform::CHeldDescriptor> passedDataSockets; // copies of the passed data
                                                                    // sockets, by port
    CSpanCount recordingKernelDrops; // of all kernel drops, those while a recording was on;
                                     // under dataReceiverLock
    std::atomic<uint64_t> commandsOnTheirWay{0}; // commands with a drop mark put so far
    uint64_t commandsHandled = 0;       // of those, handled by the job thread; under the lock
    uint64_t handledCommandDrops = 0;   // the mark of the last one handled; under the lock
    mutable uint64_t countedKernelDrops = 0; // the most LossCounts gave; under the lock
    uint64_t retiredReaderBeats = 0; // their reader's beats, so that the count never goes back
    SLossCounts reportedLosses;    // counts at the last loss report
    bool alignToClock = false;     // RUNT_PARAM_DAX_ALIGN_TO_CLOCK: rotate on UTC boundaries
    int64_t (*wallClockMs)() = &SystemClockMs; // see SetWallClock
    int64_t rotationDueMs = 0;     // aligned: the boundary the rotation timer runs to
    int64_t nextFileFloorMs = 0;   // aligned: the boundary the next file may not begin before
    int64_t fileEndsMs = 0;        // aligned: the boundary the open file ends at, by the datagrams'
                                   // receive times; 0: none
    int64_t markedBoundaryMs = 0;  // aligned: the boundary whose mark was last put in the queue
    int64_t (*handedOnMs)() = nullptr; // see SetHandedOnClock; null: the data receiver's
    CFreeSpaceWatch freeSpace;     // RUNT_PARAM_DAX_MIN_FREE_MB: warns before the disk fills
    std::atomic<uint64_t> bytesWritten{0}; // datagram bytes written in this run
    // The metrics: counters that only they read, and their writer.
    std::atomic<uint64_t> filesClosed{0};      // log files closed
    std::atomic<uint64_t> checksumFailures{0}; // closed files left without a checksum file
    std::atomic<uint64_t> discarded{0};        // datagrams that arrived while logging was off
    std::string metricsDirectory;              // native log directory; guarded by statusLock
    double startTime = 0;                      // Unix time the controller was made
    std::string metricsPath;                   // native path of the metrics file, or empty
    std::unique_ptr<CMetricsWriter> metrics;   // null when not published
};

// Released once by JobTerminate; the main routine waits on it.
ACE_Semaphore& EndSemaphore();
