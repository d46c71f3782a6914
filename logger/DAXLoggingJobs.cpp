// Jobs that start, stop, rotate and restart logging.
#include "logger/DAXControl.h"

#include "db/DBoperations.h"
#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "ipc/Sentences.h"
#include "ipc/TraceLimiter.h"
#include "logger/DAXControlShared.h"
#include "logger/LogFileName.h"
#include "platform/Paths.h"
#include "platform/TerminationSignals.h"
#include "platform/WriteAccess.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>

using namespace daxcontrol;

namespace {

const char* const kDefaultDirectory = "C:\\ormdata\\common\\dax";
const char* const kDefaultPattern = "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax";
const char* const kParamError =
    "\n\tERROR: Not able to read DAXLogger process parameters from ORMDB.";

// Message numbers raised by the jobs.
const int32_t kMsgNoLogFile = 1450;
const int32_t kMsgNoParameters = 1453;

// Leading decimal integer as the C library reads it; no digits give 0, out of range is clamped.
int32_t LeadingInt(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

void CDAXControl::JobReadDB(Signal*& signal) {
    TraceJob("JobReadDB");
    TellLossesNow();
    FreeData(signal);
    logDirectory = kDefaultDirectory;
    fileNamePattern = kDefaultPattern;
    intervalMinutes = kDefaultInterval;
    Post(sig::DB_READ_COMPL);
}

void CDAXControl::JobReadDBError(Signal*& signal) {
    TraceJob("JobReadDBError");
    TraceData("%s", kParamError);
    TheMessages().logEvent(kMsgNoParameters);
    FreeData(signal);
}

void CDAXControl::JobWaitLogging(Signal*& signal) {
    TraceJob("JobWaitLogging");
    DropRateMonitor();
    StopBothTimers();
    dataSeen = false;
    // A recording the last run left on goes on, with the parameters it had, before anything the
    // database selects.
    if (ResumeRecording()) {
        FreeData(signal);
        return;
    }
    recordingGap.Ended();
    LeaveResume();
    bool starting = false;
    SLoggingParam params{};
    int read = -1;
    {
        // The gateway serves one caller at a time; the system messages have a thread of their own.
        std::lock_guard<std::mutex> lock(TheMessages().databaseLock());
        read = TheDBoperations().getLoggingParameters("VT user", &params);
    }
    if (read == 0) {
        logDirectory = params.dir_value;
        fileNamePattern = kDefaultPattern;
        intervalMinutes = LeadingInt(params.line_interval_value);
        if (params.logging_selected != 0) {
            std::string start =
                BuildStartSentence(params.dir_value, fileNamePattern, params.line_interval_value,
                                   std::to_string(dataPort));
            Post(sig::VTORM_180, CORMSignal::CopyData(start.data(), start.size()),
                 static_cast<int32_t>(start.size()));
            SendStatus("ON");
            starting = true;
        } else {
            SendStatus("OFF");
            SendStatus("OFF");
        }
    }
    if (!starting) // a reset while a start waited for data: logging is off now
        NoteRecording(false);
    FreeData(signal);
}

void CDAXControl::JobPrepLogging(Signal*& signal) {
    TraceJob("JobPrepLogging");
    TellLossesNow();
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    int32_t newPort;
    if (signal && signal->m_data && signal->m_dataLength > 0) {
        ApplyStartCommand(*signal);
        // The resumed start (the first, posted ahead of any command) stays on the interrupted
        // recording's port: the sensors of the line it records still send there.
        newPort = keptSockets.OnRecordingPort() ? dataPort : StartDataPort();
        keptSockets.LeftRecordingPort();
        recordingGap.Started();
    } else {
        recordingGap.Ended();
        logDirectory = TokenStr("DAX_CORR_DIR");
        fileNamePattern = TokenStr("DAX_FILE");
        intervalMinutes = RangedToken("RUNT_PARAM_DAX_INTERVAL_TIME");
        newPort = StartDataPort();
    }
    ReadOptionalTokens();
    PublishLogDirectory(logDirectory);
    if (platform::InServicePrivateDirectory(platform::NativePath(logDirectory)))
        TraceData("\n\tWARNING: DAX log files go to %s, which is private to the service "
                  "(PrivateTmp=): no other process sees them, and they are deleted when the "
                  "service stops. Record to a data disk instead.",
                  logDirectory.c_str());
    RebindDataPort(newPort);
    NoteRecording(true);
    FreeData(signal);
    StartBothTimers();
    freeSpace.Restart(std::chrono::steady_clock::now(), bytesWritten.load());
}

bool CDAXControl::OpenFileFor(int64_t receivedAt) {
    const int64_t startMs = rotation.NewFileStartMs(receivedAt);
    const std::time_t start =
        static_cast<std::time_t>(startMs >= 0 ? startMs / 1000 : (startMs - 999) / 1000);
    std::tm utc{};
    gmtime_r(&start, &utc);
    currentLogFile =
        ForceDaxExtension(ExpandFileName(JoinLogPath(logDirectory, fileNamePattern), utc));
    if (!OpenRecording())
        return false;
    rotation.FileOpened(startMs, intervalMinutes > 0 ? intervalMinutes : kDefaultInterval);
    return true;
}

void CDAXControl::JobOpenResumed(Signal*& signal) {
    TraceJob("JobOpenResumed");
    FreeData(signal);
    // Named as the first datagram the last process left would have named it.
    if (OpenFileFor(leftQueue.firstDatagramAt)) {
        SendStatus("ON");
        openFailCount = 0;
    } else {
        Post(sig::ERROR_NO_LOGFILE);
    }
}

void CDAXControl::JobStartLogging(Signal*& signal) {
    TraceJob("JobStartLogging");
    dataSeen = true;
    if (!signal || !signal->m_data) {
        Post(sig::ERROR_NO_LOGFILE);
    } else {
        if (OpenFileFor(signal->m_receivedAt)) {
            CountDatagram(); // counted once a file is open: a failed open measures nothing
            WriteRecording(*signal);
            SendStatus("ON");
            openFailCount = 0;
        } else {
            writeFailReason = "no file open: " + openFailReason;
            ++writeLosses;
            Post(sig::ERROR_NO_LOGFILE);
        }
    }
    FreeData(signal);
}

void CDAXControl::JobLog(Signal*& signal) {
    TraceJob("JobLog");
    if (signal && rotation.Passed(signal->m_receivedAt) && LogFileOpen()) {
        // Received at or after the boundary, however late it is handled: the file ends as at
        // its timer, and this datagram begins the next one.
        Signal* none = nullptr;
        JobTimedNewFile(none);
        JobStartLogging(signal);
        return;
    }
    dataSeen = true;
    CountDatagram();
    WriteRecording(*signal);
    FreeData(signal);
}

void CDAXControl::JobCountRefused(Signal*& signal) {
    TraceJob("JobCountRefused");
    if (signal)
        queueLosses.fetch_add(signal->m_count, std::memory_order_relaxed);
    FreeData(signal);
}

void CDAXControl::JobStopPrep(Signal*& signal) {
    TraceJob("JobStopPrep");
    recordingGap.Ended();
    NoteRecording(false);
    TellLossesNow();
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    FreeData(signal);
}

void CDAXControl::JobStopLogging(Signal*& signal) {
    TraceJob("JobStopLogging");
    recordingGap.Ended();
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseRecording();
    NoteRecording(false);
    // The input check ends no more periods: held warnings and losses are told now.
    TellLossesNow();
    FreeData(signal);
}

void CDAXControl::JobDisregardSig(Signal*& signal) {
    TraceJob("JobDisregardSig");
    // Every state without logging lands here for a datagram: counted, so that a stream that
    // nobody records shows.
    if (signal && signal->GetSignalId() == sig::SNX_POSITION)
        discarded.fetch_add(1, std::memory_order_relaxed);
    FreeData(signal);
}

void CDAXControl::JobIgnoreSig(Signal*& signal) {
    FreeData(signal);
}

void CDAXControl::JobTerminate(Signal*& signal) {
    TraceJob("JobTerminate");
    // The operator's end closes the ports with the service; a service stop or restart
    // (a termination signal) leaves them to the service manager.
    // The same for the recording: the operator's end ends it, a termination signal leaves it to
    // be resumed at the next start.
    if (!platform::TerminationSignalArrived()) {
        CKeptSockets::Forget();
        NoteRecording(false);
    }
    DiscardSignal(signal);
    signal = nullptr;
    // The job thread ends after this job: what is queued behind sentence 24 is never handled,
    // so nothing starts again while the main routine tears the controller down.
    StopThreads();
    EndSemaphore().release();
}

// ---------------------------------------------------------------------------------------------
// File rotation and restart jobs

void CDAXControl::JobTimedPrepLogging(Signal*& signal) {
    TraceJob("JobTimedPrepLogging");
    StartNewFileTimer(true);
    DropRateMonitor();
    FreeData(signal);
}

void CDAXControl::JobTimedNewFile(Signal*& signal) {
    TraceJob("JobTimedNewFile");
    StopTimer(sig::WAIT_DATA_TIMEOUT);
    dataSeen = false;
    DropRateMonitor();
    CloseRecording();
    StartNewFileTimer(true);
    StartWaitDataTimer();
    FreeData(signal);
}

void CDAXControl::JobNewFile(Signal*& signal) {
    TraceJob("JobNewFile");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseRecording();
    TellLossesNow();
    if (signal && signal->m_data && signal->m_dataLength > 0) {
        ApplyStartCommand(*signal);
        int32_t newPort = StartDataPort();
        RebindDataPort(newPort);
        recordingGap.Ended(); // another recording
    } else {
        logDirectory = TokenStr("DAX_CORR_DIR");
        fileNamePattern = TokenStr("DAX_FILE");
        intervalMinutes = RangedToken("RUNT_PARAM_DAX_INTERVAL_TIME");
    }
    ReadOptionalTokens();
    NoteRecording(true);
    FreeData(signal);
    StartBothTimers();
}

void CDAXControl::JobRestartLog(Signal*& signal) {
    TraceJob("JobRestartLog");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseRecording();
    NoteRecording(true); // the reset's parameters
    StartBothTimers();
    FreeData(signal);
}

void CDAXControl::JobErrRestartLog(Signal*& signal) {
    TraceJob("JobErrRestartLog");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseRecording();
    NoteRecording(true); // the reset's parameters
    TraceData("%s", kParamError);
    TheMessages().logEvent(kMsgNoParameters);
    StartBothTimers();
    FreeData(signal);
}

void CDAXControl::JobNoLogFile(Signal*& signal) {
    TraceJob("JobNoLogFile");
    StopNewFileTimer();
    dataSeen = false;
    DropRateMonitor(); // logging is off: nothing to measure until the next file
    // Every failure ends its start (logging waits for the next one), and each start may meet
    // another fault: each is told, with its reason.
    // Why, and what mends it: the message in the database has room for the name only.
    const std::string problem =
        platform::WriteProblem(platform::NativePath(DirectoryPart(currentLogFile)));
    TraceDataDetail(openFailReason + (problem.empty() ? "" : "\n" + problem),
                    "\n\tERROR: Not able to open .dax log file: %s", currentLogFile.c_str());
    TheMessages().logMessage(kMsgNoLogFile, CollapseSeparatorRuns(currentLogFile).c_str());
    // Logging is off until the next try: what the failure lost is told now.
    TellLossesNow();
    NoteRecording(false);
    if (openFailCount < INT32_MAX)
        ++openFailCount;
    StartNewFileTimer();
    FreeData(signal);
}
