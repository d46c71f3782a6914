// The controller's life: construction, start-up, shutdown, timers and the shared helpers.
#include "logger/DAXControl.h"

#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "ipc/IoThread.h"
#include "ipc/PortDirectory.h"
#include "ipc/Sentences.h"
#include "ipc/UdpReceiver.h"
#include "logger/DAXControlShared.h"
#include "logger/DAXControlTable.h"

#include <ace/OS_NS_unistd.h>

#include <climits>
#include <cstdlib>

using namespace daxcontrol;

namespace {

const int32_t kDefaultDataPort = 3041;
const int32_t kDefaultMaxWait = 20;
const int32_t kDefaultRatePercent = 80;
const int32_t kDefaultQueueLimitMiB = 256;

// Message numbers raised here.
const int32_t kMsgNoStream = 1457;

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
        m_initError =
            "cannot receive DAX datagrams on UDP port " + std::to_string(dataPort) + ": " + error;
    dataReceiver->SetDatagramCallback([this](const ReceiveBuffer& buffer, std::size_t count) {
        ForwardDatagram(*this, buffer.data(), count);
    });

    commandReceiver = std::make_unique<CUdpReceiver>(*ioContext);
    commandReceiver->SetTextCallback(trace);
    commandReceiver->SetLocalSendersOnly(true);
    int commandPort = PortForName((std::string(GetName()) + "_CMD").c_str());
    if (m_initError.empty() &&
        !commandReceiver->StartOnPort(static_cast<uint16_t>(commandPort), &error))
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
    ioWork =
        std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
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
    SStartFields fields =
        ReadStartFields(signal.m_data, static_cast<std::size_t>(signal.m_dataLength));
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
