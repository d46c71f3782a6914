#include "logger/DAXControl.h"

#include "db/DBoperations.h"
#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "ipc/IoThread.h"
#include "ipc/PortDirectory.h"
#include "ipc/Sentences.h"
#include "ipc/UdpReceiver.h"
#include "logger/DAXControlTable.h"
#include "logger/LogFileName.h"
#include "logger/RateMonitor.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Paths.h"
#include "tokens/GetToken.h"

#include <ace/OS_NS_unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* const kDefaultDirectory = "C:\\ormdata\\common\\dax";
const char* const kDefaultPattern = "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax";
const int32_t kDefaultInterval = 30;
const int32_t kDefaultDataPort = 3041;
const int32_t kDefaultMaxWait = 20;
const int32_t kDefaultRatePercent = 80;
const int32_t kDefaultQueueLimitMiB = 256;
// Datagrams waiting in the queue beyond this many bytes leave the heap grown; once they are
// written, the memory goes back to the system. After a small backlog at most once a second, since
// the next backlog faults the pages given back in again; after a large one (an overload) at once.
// One that waits for its second goes back at the next input check if no backlog ends before.
const uint64_t kBacklogReleaseBytes = 2 << 20;
const uint64_t kLargeBacklogBytes = 32 << 20;
const std::chrono::seconds kBacklogReleasePeriod(1);
const char* const kParamError = "\n\tERROR: Not able to read DAXLogger process parameters from ORMDB.";

// Message numbers raised by the logger.
const int32_t kMsgNoLogFile = 1450;
const int32_t kMsgNoParameters = 1453;
const int32_t kMsgNoData = 1455;
const int32_t kMsgNoStream = 1457;
const int32_t kMsgDatagramsLost = 1459;

// Leading decimal integer as the C library reads it; no digits give 0, out of range is clamped.
int32_t LeadingInt(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t TokenInt(const char* name) { return TheTokenStore().getTokValueInt(name); }
std::string TokenStr(const char* name) { return TheTokenStore().getTokValueStr(name); }

} // namespace

ACE_Semaphore& EndSemaphore() {
    static ACE_Semaphore semaphore(0, USYNC_THREAD, nullptr, nullptr, 2147483647);
    return semaphore;
}

CDAXControl::CDAXControl(const char* processName, uint32_t initialState, LogTrace* trace,
                         uint8_t debugMask)
    : CApplFsm(processName, initialState, gDAXStateTable, gSignalNames, trace, debugMask) {
    logStream.reset(new (std::nothrow) platform::RecordFile);
    if (!logStream) {
        TraceData("\n\tERROR: Not able to open stream for output to .DAX log file.");
        TheMessages().logEvent(kMsgNoStream);
        std::exit(-1);
    }
    maxWaitSeconds = TokenInt("RUNT_PARAM_DAX_MAX_WAIT_TIME");
    // A negative period would fire the check on every tick.
    if (maxWaitSeconds <= 0)
        maxWaitSeconds = kDefaultMaxWait;
    ReadOptionalTokens();
    lastSync = std::chrono::steady_clock::now();
}

CDAXControl::~CDAXControl() {
    if (commandReceiver)
        commandReceiver->Stop();
    if (dataReceiver)
        dataReceiver->Stop();
    if (runtimeStarted) { // timers and threads exist only after Start
        StopTimer(sig::NEW_FILE_TIMEOUT);
        StopTimer(sig::WAIT_DATA_TIMEOUT);
    }
    dataSeen = false;
    DropRateMonitor();
    if (runtimeStarted)
        StopThreads();
    if (logStream && logStream->IsOpen())
        CloseLogFile();
    logStream.reset();
    ACE_OS::sleep(ACE_Time_Value(0, 1000));
    // The I/O thread is stopped and joined before anything it uses goes away.
    ioWork.reset();
    if (ioContext)
        ioContext->stop();
    if (ioThread.joinable())
        ioThread.join();
    SLossCounts lost = LossCounts();
    TraceData("\n\tDAX datagrams lost in this run: kernel %llu, queue %llu, write %llu.",
              static_cast<unsigned long long>(lost.kernel),
              static_cast<unsigned long long>(lost.queue),
              static_cast<unsigned long long>(lost.write));
    commandReceiver.reset();
    dataReceiver.reset();
    TraceData("\n\tDAXLogger terminates.\n");
}

// ---------------------------------------------------------------------------------------------
// Set-up

void CDAXControl::InitJob() {
    TraceJob("InitJob");
    runtimeStarted = true;
    ioContext = std::make_shared<boost::asio::io_context>();
    auto trace = [this](const std::string& text) { TraceData("%s", text.c_str()); };

    dataReceiver = std::make_unique<CUdpReceiver>(*ioContext);
    dataReceiver->SetTextCallback(trace);
    dataPort = TokenInt("DAX_DATAPORT");
    if (dataPort == 0)
        dataPort = kDefaultDataPort;
    std::string error;
    if (!dataReceiver->StartOnPort(static_cast<uint16_t>(dataPort), &error))
        m_initError = "cannot receive DAX datagrams on UDP port " + std::to_string(dataPort) +
                      ": " + error;
    dataReceiver->SetDatagramCallback([this](const ReceiveBuffer& buffer, std::size_t count) {
        ForwardDatagram(*this, buffer.data(), count);
    });

    commandReceiver = std::make_unique<CUdpReceiver>(*ioContext);
    commandReceiver->SetTextCallback(trace);
    commandReceiver->SetLocalSendersOnly(true);
    int commandPort = PortForName((std::string(GetName()) + "_CMD").c_str());
    if (m_initError.empty() && !commandReceiver->StartOnPort(static_cast<uint16_t>(commandPort), &error))
        m_initError = "cannot receive command sentences on UDP port " +
                      std::to_string(commandPort) + ": " + error;
    commandReceiver->SetDatagramCallback(
        [this, trace](const ReceiveBuffer& buffer, std::size_t count) {
            ReadSentence(*this, buffer.data(), count, trace);
        });

    statusEndpoint = "127.0.0.1:" + std::to_string(StatusPort());

    int32_t limitMiB = TokenInt("RUNT_PARAM_DAX_QUEUE_LIMIT_MB");
    if (limitMiB <= 0)
        limitMiB = kDefaultQueueLimitMiB;
    SetExternalByteLimit(sig::SNX_POSITION, static_cast<uint64_t>(limitMiB) << 20);

    if (!m_initError.empty()) {
        // A logger that cannot hear is not started: the main routine reports and ends.
        TraceData("\n\tERROR: %s", m_initError.c_str());
        return;
    }
    ioWork = std::make_unique<
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        ioContext->get_executor());
    ioThread = std::thread([this, trace] { RunIoContext(*ioContext, trace); });
    Post(sig::VTORM_6);
}

uint16_t CDAXControl::CommandPort() const {
    return commandReceiver ? commandReceiver->LocalPort() : 0;
}

uint16_t CDAXControl::BoundDataPort() const {
    return dataReceiver ? dataReceiver->LocalPort() : 0;
}

// ---------------------------------------------------------------------------------------------
// Helpers shared by the jobs

void CDAXControl::FreeData(Signal*& signal) {
    if (signal)
        signal->FreeData();
}

void CDAXControl::StopBothTimers() {
    StopTimer(sig::NEW_FILE_TIMEOUT);
    StopTimer(sig::WAIT_DATA_TIMEOUT);
}

void CDAXControl::StartBothTimers() {
    StartNewFileTimer();
    StartWaitDataTimer();
}

void CDAXControl::StartNewFileTimer() {
    // A zero or negative interval would rotate on every tick, a huge one overflow the delay.
    int32_t minutes = intervalMinutes > 0 ? intervalMinutes : kDefaultInterval;
    if (minutes > INT32_MAX / 60000)
        minutes = INT32_MAX / 60000;
    StartTimer(sig::NEW_FILE_TIMEOUT, minutes * 60000);
}

void CDAXControl::StartWaitDataTimer() {
    int32_t seconds = maxWaitSeconds > INT32_MAX / 1000 ? INT32_MAX / 1000 : maxWaitSeconds;
    StartTimer(sig::WAIT_DATA_TIMEOUT, seconds * 1000);
}

void CDAXControl::DropRateMonitor() {
    delete rateMonitor;
    rateMonitor = nullptr;
}

void CDAXControl::CountDatagram() {
    if (!rateMonitor && expectedRateHz > 0)
        rateMonitor = new CRateMonitor(*this, expectedRateHz, ratePercent, maxWaitSeconds * 1000);
    if (rateMonitor)
        rateMonitor->Count();
}

void CDAXControl::ReadOptionalTokens() {
    expectedRateHz = TokenInt("RUNT_PARAM_DAX_EXPECTED_RATE");
    ratePercent = TokenInt("RUNT_PARAM_DAX_RATE_PERCENT");
    if (ratePercent <= 0)
        ratePercent = kDefaultRatePercent;
    syncPeriodSeconds = TokenInt("RUNT_PARAM_DAX_SYNC_PERIOD");
}

void CDAXControl::SendStatus(const char* word) {
    SendSentence(BuildStatusSentence(word), statusEndpoint);
}

void CDAXControl::SendSentence(const std::string& sentence, const std::string& endpoint) {
    SendDatagram(sentence, endpoint, 0);
}

void CDAXControl::RebindDataPort(int32_t port) {
    if (dataReceiver)
        dataReceiver->Restart(static_cast<uint16_t>(port));
}

void CDAXControl::ApplyStartCommand(const Signal& signal) {
    SStartFields fields = ReadStartFields(signal.m_data, static_cast<std::size_t>(signal.m_dataLength));
    logDirectory = fields.hasDirectory ? fields.directory : TokenStr("DAX_CORR_DIR");
    fileNamePattern = fields.hasPattern ? fields.pattern : TokenStr("DAX_FILE");
    intervalMinutes =
        fields.hasInterval ? fields.interval : TokenInt("RUNT_PARAM_DAX_INTERVAL_TIME");
}

// The data port the start jobs take: the token, or the port in use when it yields 0. A token
// store that is locked or unreadable for a moment must not move the logger away from its
// sensors (nor onto port 0); with the token absent the port in use is already 3041.
int32_t CDAXControl::StartDataPort() const {
    int32_t port = TokenInt("DAX_DATAPORT");
    return port == 0 ? dataPort : port;
}

CDAXControl::SLossCounts CDAXControl::LossCounts() const {
    SLossCounts counts;
    counts.kernel = dataReceiver ? dataReceiver->KernelDrops() : 0;
    counts.queue = ExternalDrops();
    counts.write = writeLosses;
    return counts;
}

void CDAXControl::ReportLosses() {
    SLossCounts now = LossCounts();
    if (now.kernel == reportedLosses.kernel && now.queue == reportedLosses.queue &&
        now.write == reportedLosses.write)
        return;
    uint64_t kernel = now.kernel - reportedLosses.kernel;
    uint64_t queue = now.queue - reportedLosses.queue;
    uint64_t write = now.write - reportedLosses.write;
    reportedLosses = now;
    TraceData("\n\tWARNING: DAX datagrams lost since last report: kernel %llu, queue %llu, write "
              "%llu.",
              static_cast<unsigned long long>(kernel), static_cast<unsigned long long>(queue),
              static_cast<unsigned long long>(write));
    auto clamp = [](uint64_t v) { return static_cast<int>(v > INT_MAX ? INT_MAX : v); };
    TheMessages().logMessage(kMsgDatagramsLost, clamp(kernel + queue + write), clamp(kernel),
                             clamp(queue), clamp(write));
}

// ---------------------------------------------------------------------------------------------
// Logging jobs

void CDAXControl::JobReadDB(Signal*& signal) {
    TraceJob("JobReadDB");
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
    SLoggingParam params{};
    if (TheDBoperations().getLoggingParameters("VT user", &params) == 0) {
        logDirectory = params.dir_value;
        fileNamePattern = kDefaultPattern;
        intervalMinutes = LeadingInt(params.line_interval_value);
        if (params.logging_selected != 0) {
            std::string start = BuildStartSentence(params.dir_value, fileNamePattern,
                                                   params.line_interval_value,
                                                   std::to_string(dataPort));
            Post(sig::VTORM_180, CORMSignal::CopyData(start.data(), start.size()),
                 static_cast<int32_t>(start.size()));
            SendStatus("ON");
        } else {
            SendStatus("OFF");
            SendStatus("OFF");
        }
    }
    FreeData(signal);
}

void CDAXControl::JobPrepLogging(Signal*& signal) {
    TraceJob("JobPrepLogging");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    int32_t newPort;
    if (signal && signal->m_data && signal->m_dataLength > 0) {
        ApplyStartCommand(*signal);
        newPort = StartDataPort();
    } else {
        logDirectory = TokenStr("DAX_CORR_DIR");
        fileNamePattern = TokenStr("DAX_FILE");
        intervalMinutes = TokenInt("RUNT_PARAM_DAX_INTERVAL_TIME");
        if (intervalMinutes == 0)
            intervalMinutes = kDefaultInterval;
        newPort = StartDataPort();
    }
    ReadOptionalTokens();
    if (newPort != dataPort) {
        dataPort = newPort;
        RebindDataPort(newPort);
    }
    FreeData(signal);
    StartBothTimers();
}

void CDAXControl::JobStartLogging(Signal*& signal) {
    TraceJob("JobStartLogging");
    dataSeen = true;
    CountDatagram();
    if (!signal || !signal->m_data) {
        Post(sig::ERROR_NO_LOGFILE);
    } else {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        currentLogFile =
            ForceDaxExtension(ExpandFileName(JoinLogPath(logDirectory, fileNamePattern), utc));
        if (OpenLogFile()) {
            WriteDatagram(*signal);
            SendStatus("ON");
            openFailCount = 0;
        } else {
            ++writeLosses;
            Post(sig::ERROR_NO_LOGFILE);
        }
    }
    FreeData(signal);
}

void CDAXControl::JobLog(Signal*& signal) {
    TraceJob("JobLog");
    dataSeen = true;
    CountDatagram();
    WriteDatagram(*signal);
    FreeData(signal);
    ReleaseBacklogMemory(false);
}

void CDAXControl::ReleaseBacklogMemory(bool now) {
    const uint64_t peak = ExternalBacklogPeak();
    if (peak < kBacklogReleaseBytes)
        return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && peak < kLargeBacklogBytes && time - lastMemoryRelease < kBacklogReleasePeriod)
        return;
    if (!EndExternalBacklog())
        return; // datagrams still wait
    lastMemoryRelease = time;
    platform::ReleaseFreeMemory();
}

void CDAXControl::JobStopPrep(Signal*& signal) {
    TraceJob("JobStopPrep");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    FreeData(signal);
}

void CDAXControl::JobStopLogging(Signal*& signal) {
    TraceJob("JobStopLogging");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseLogFile();
    FreeData(signal);
}

void CDAXControl::JobDisregardSig(Signal*& signal) {
    TraceJob("JobDisregardSig");
    FreeData(signal);
}

void CDAXControl::JobIgnoreSig(Signal*& signal) { FreeData(signal); }

void CDAXControl::JobTerminate(Signal*& signal) {
    TraceJob("JobTerminate");
    DiscardSignal(signal);
    signal = nullptr;
    EndSemaphore().release();
}

// ---------------------------------------------------------------------------------------------
// Input supervision

void CDAXControl::JobCheckInput(Signal*& signal) {
    TraceJob("JobCheckInput");
    if (dataSeen) {
        SendStatus("ON");
    } else {
        TraceData("\n\tERROR: No DAX data is received.\n\tTurn DAX logging off and on.");
        TheMessages().logEvent(kMsgNoData);
    }
    dataSeen = false;
    ReportLosses();
    ReleaseBacklogMemory(true);
    StartWaitDataTimer();
    FreeData(signal);
}

void CDAXControl::JobInputFreqReport(Signal*& signal) {
    TraceJob("JobInputFreqReport");
    if (signal && signal->m_data &&
        signal->m_dataLength >= static_cast<int32_t>(sizeof(SRateReport))) {
        SRateReport report{};
        std::memcpy(&report, signal->m_data, sizeof report);
        TraceData("\n\tWarning: Frequency of received DAX datagrams is less than %d%% of "
                  "expected.\nExpected/received (Hz): %.2f/%.2f',122);",
                  report.percent, report.expectedHz, report.receivedHz);
    }
    FreeData(signal);
}

// ---------------------------------------------------------------------------------------------
// File rotation and restart jobs

void CDAXControl::JobTimedPrepLogging(Signal*& signal) {
    TraceJob("JobTimedPrepLogging");
    StartNewFileTimer();
    DropRateMonitor();
    FreeData(signal);
}

void CDAXControl::JobTimedNewFile(Signal*& signal) {
    TraceJob("JobTimedNewFile");
    StopTimer(sig::WAIT_DATA_TIMEOUT);
    dataSeen = false;
    DropRateMonitor();
    CloseLogFile();
    StartBothTimers();
    FreeData(signal);
}

void CDAXControl::JobNewFile(Signal*& signal) {
    TraceJob("JobNewFile");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseLogFile();
    if (signal && signal->m_data && signal->m_dataLength > 0) {
        ApplyStartCommand(*signal);
        int32_t newPort = StartDataPort();
        if (newPort != dataPort) {
            dataPort = newPort;
            RebindDataPort(newPort);
        }
    } else {
        logDirectory = TokenStr("DAX_CORR_DIR");
        fileNamePattern = TokenStr("DAX_FILE");
        intervalMinutes = TokenInt("RUNT_PARAM_DAX_INTERVAL_TIME");
    }
    ReadOptionalTokens();
    FreeData(signal);
    StartBothTimers();
}

void CDAXControl::JobRestartLog(Signal*& signal) {
    TraceJob("JobRestartLog");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseLogFile();
    StartBothTimers();
    FreeData(signal);
}

void CDAXControl::JobErrRestartLog(Signal*& signal) {
    TraceJob("JobErrRestartLog");
    StopBothTimers();
    dataSeen = false;
    DropRateMonitor();
    CloseLogFile();
    TraceData("%s", kParamError);
    TheMessages().logEvent(kMsgNoParameters);
    StartBothTimers();
    FreeData(signal);
}

void CDAXControl::JobNoLogFile(Signal*& signal) {
    TraceJob("JobNoLogFile");
    StopTimer(sig::NEW_FILE_TIMEOUT);
    dataSeen = false;
    if (openFailCount % 1000 == 0) {
        TraceData("\n\tERROR: Not able to open .dax log file: %s", currentLogFile.c_str());
        TheMessages().logMessage(kMsgNoLogFile, CollapseSeparatorRuns(currentLogFile).c_str());
    }
    if (openFailCount < INT32_MAX)
        ++openFailCount;
    StartNewFileTimer();
    FreeData(signal);
}

// ---------------------------------------------------------------------------------------------
// Datagram log file

bool CDAXControl::OpenStream(const std::string& path, bool forWriting) {
    if (logStream->IsOpen())
        return false;
    std::string native = platform::NativePath(path);
    int err = forWriting ? logStream->CreateExclusive(native) : logStream->OpenRead(native);
    errno = err;
    return err == 0;
}

bool CDAXControl::OpenLogFile() {
    std::string directory = DirectoryPart(currentLogFile);
    if (!directory.empty()) {
        std::string native = platform::NativePath(directory);
        if (!platform::IsDirectory(native))
            platform::MakeDirectories(native); // failures show when the file is opened
    }
    // A name that appears between the existence test and the exclusive create (another writer)
    // is moved aside as well: a file is never overwritten.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (OpenStream(currentLogFile, false)) {
            TraceData("\n\tError: File exists:\n\t       '%s'", currentLogFile.c_str());
            bool result;
            if (CloseLogFile()) {
                result = RenameExistingLogFile();
            } else {
                TraceData("\n\tError: Not able to close old datagram log file:\n\t       '%s'",
                          currentLogFile.c_str());
                result = false;
            }
            if (!result)
                return false;
        }
        if (OpenStream(currentLogFile, true)) {
            TraceData("\n\tOpened datagram log file:\n\t%s", currentLogFile.c_str());
            lastSync = std::chrono::steady_clock::now();
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    TraceData("\n\tError: Not able to open file:\n\t       '%s'", currentLogFile.c_str());
    return false;
}

bool CDAXControl::RenameExistingLogFile() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    bool clock = now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr;
    std::string newName = MovedAsideName(currentLogFile, clock ? &local : nullptr);
    std::string from = platform::NativePath(currentLogFile);
    int err = platform::MoveFileNoReplace(from, platform::NativePath(newName));
    // The suffix has one-second resolution: an earlier moved-aside file keeps its name.
    std::string candidate = newName;
    for (int n = 1; err == EEXIST && n < 10000; ++n) {
        candidate = NumberedName(newName, n);
        err = platform::MoveFileNoReplace(from, platform::NativePath(candidate));
    }
    if (err != 0) {
        TraceData("\n\tERROR: %i. Could not rename existing datagram log file:\n\t       %s "
                  "to\n\t       %s.",
                  err, currentLogFile.c_str(), candidate.c_str());
        return false;
    }
    TraceData("\n\tRenamed existing datagram log file:\n\t       %s to\n\t       %s.",
              currentLogFile.c_str(), candidate.c_str());
    return true;
}

void CDAXControl::WriteDatagram(const Signal& signal) {
    if (!signal.m_data || signal.m_dataLength <= 0)
        return;
    if (!logStream->IsWritable()) {
        ++writeLosses;
        TraceData("\n\tERROR: Datagram log file not open:\n\t       %s.", currentLogFile.c_str());
        return;
    }
    if (logStream->Append(signal.m_data, static_cast<std::size_t>(signal.m_dataLength)) != 0) {
        ++writeLosses;
        TraceData("\n\tERROR: Writing to datagram log file:\n\t       %s.", currentLogFile.c_str());
        return;
    }
    if (logStream->IsUnlinked()) {
        ReplaceRemovedLogFile(signal);
        return;
    }
    if (syncPeriodSeconds > 0) {
        auto now = std::chrono::steady_clock::now();
        if (now - lastSync >= std::chrono::seconds(syncPeriodSeconds)) {
            logStream->Sync();
            lastSync = now;
        }
    }
}

// Whatever goes into a file without a name is lost with it: a new file of the same name (and
// directory) takes this datagram and the ones after it.
void CDAXControl::ReplaceRemovedLogFile(const Signal& signal) {
    TraceData("\n\tERROR: Datagram log file was removed:\n\t       %s.", currentLogFile.c_str());
    CloseLogFile();
    if (!OpenLogFile() ||
        logStream->Append(signal.m_data, static_cast<std::size_t>(signal.m_dataLength)) != 0) {
        ++writeLosses;
        TraceData("\n\tERROR: Writing to datagram log file:\n\t       %s.", currentLogFile.c_str());
    }
}

bool CDAXControl::CloseLogFile() {
    if (logStream->IsOpen() && logStream->Close() != 0) {
        TraceData("\n\tWARNING: Not able to close datagram log file:\n\t         %s.",
                  currentLogFile.c_str());
        return false;
    }
    TraceData("\n\t Closed datagram log file:\n\t %s.", currentLogFile.c_str());
    return true;
}
