// The controller's life: construction, start-up, shutdown, timers and the shared helpers.
#include "logger/DAXControl.h"

#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "ipc/DatagramQueue.h"
#include "ipc/PortDirectory.h"
#include "ipc/RingSignals.h"
#include "ipc/Sentences.h"
#include "ipc/TraceLimiter.h"
#include "ipc/UdpReceiver.h"
#include "logger/DAXControlShared.h"
#include "logger/DAXControlTable.h"
#include "logger/MetricsWriter.h"
#include "logger/RateMonitor.h"
#include "logger/RecordingRecord.h"
#include "platform/RecordingNote.h"
#include "platform/ServiceSockets.h"
#include "platform/StandardError.h"

#include <ace/OS_NS_unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

using namespace daxcontrol;

namespace {

// Message numbers raised here.
const int32_t kMsgNoStream = 1457;

// How long the end waits for the record's last note.
constexpr std::chrono::seconds kRecordStopWait{2};

} // namespace

ACE_Semaphore& EndSemaphore() {
    static ACE_Semaphore semaphore(0, USYNC_THREAD, nullptr, nullptr, 2147483647);
    return semaphore;
}

CDAXControl::CDAXControl(const char* processName, uint32_t initialState, LogTrace* trace,
                         uint8_t debugMask)
    : CApplFsm(processName, initialState, gDAXStateTable, gSignalNames, trace, debugMask),
      input([this](const std::string& text) { TraceData("%s", text.c_str()); }),
      keptSockets([this](const std::string& line) { TraceData("%s", line.c_str()); }) {
    maxWaitSeconds = RangedToken("RUNT_PARAM_DAX_MAX_WAIT_TIME");
    // A negative period would fire the check on every tick.
    if (maxWaitSeconds <= 0)
        maxWaitSeconds = kDefaultMaxWait;
    record = std::make_unique<CRecordingRecord>(
        platform::RecordingNotePath(GetName()),
        [this](const std::string& line) { TraceData("%s", line.c_str()); },
        [this] {
            CORMSignal* sealed = new CORMSignal(sig::RECORDING_SEALED, this, nullptr, 0);
            Input(sealed, true);
        });
    recordingSink = NewLogFile();
    if (!recordingSink) {
        TraceData("\n\tERROR: Not able to open stream for output to .DAX log file.");
        TheMessages().logEvent(kMsgNoStream);
        std::exit(-1);
    }
    ReadOptionalTokens();
    startTime =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CDAXControl::~CDAXControl() {
    // Nothing is torn down while a job or a timer may still run: a signal queued behind sentence
    // 24 would otherwise meet stopped receivers, stopped timers or a deleted rate monitor.
    if (runtimeStarted && !StopThreads())
        EndWithThreadsRunning();
    input.StopReceiving();
    if (runtimeStarted) { // timers exist only after Start
        StopNewFileTimer();
        StopTimer(sig::WAIT_DATA_TIMEOUT);
    }
    dataSeen = false;
    DropRateMonitor();
    if (recordingSink && recordingSink->IsOpen())
        CloseRecording();
    recordingSink->Finish();
    recordingSink.reset();
    // After the file, whose syncer tells it; its last note is written now. A note stuck in a frozen
    // system disk is left as it is on disk (the next start seals or resumes from it) and the
    // record is left alive under its thread: the end does not wait for the thaw.
    if (record && !record->Stop(kRecordStopWait)) {
        TraceData("\n\tWARNING: The note of the recording could not be written at the end:\n\t"
                  "         %s.",
                  record->NotePath().c_str());
        (void)record.release();
    }
    record.reset();
    ACE_OS::sleep(ACE_Time_Value(0, 1000));
    input.StopIo();
    if (runtimeStarted) // nothing warns any more: what is held and what was lost is told now
        TellLossesNow();
    TraceLosses();
    StopMetrics(); // the last figures, the file closed, while the receivers still count
    input.Release();
    // Queued datagrams hold records of the queue: they go first, unless a thread still runs.
    if (runtimeStarted && !DiscardQueued()) {
        (void)datagramPool.release();
        (void)datagramQueue.release();
        (void)ringSignals.release();
    } else if (runtimeStarted) {
        CountLeftInQueue();
    }
    if (behindEnd.datagrams != 0 || behindEnd.commands != 0)
        TraceData("\n\tArrived behind sentence 24 and not handled: %llu DAX datagrams, %llu "
                  "command sentences.",
                  static_cast<unsigned long long>(behindEnd.datagrams),
                  static_cast<unsigned long long>(behindEnd.commands));
    TraceData("\n\tDAXLogger terminates.\n");
}

// A job that has not ended within the wait may still use anything of the controller: nothing is
// freed under it, the process ends here.
void CDAXControl::EndWithThreadsRunning() {
    TraceData("\n\tERROR: The job thread did not end in time; DAXLogger ends without releasing "
              "what it may still use.");
    TraceLosses();
    TraceData("\n\tDAXLogger terminates.\n");
    // Its last lines still go out if their writers are well.
    LogTrace::Flush(std::chrono::seconds(2));
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

void CDAXControl::Unhandled(const Signal& signal) {
    const int32_t id = signal.GetSignalId();
    if (id == sig::SNX_POSITION)
        behindEnd.datagrams += signal.IsRun() ? signal.RunLeft() : 1;
    else if (id == sig::DATAGRAMS_REFUSED) {
        behindEnd.datagrams += signal.m_count;
        refusedPending.fetch_sub(signal.m_count, std::memory_order_relaxed);
    } else if (id > sig::VTORM_BASE && id < sig::DB_READ_ERROR)
        ++behindEnd.commands;
}

void CDAXControl::TraceLosses() {
    SLossCounts lost = LossCounts();
    NoteSocketDrops();
    TraceData("\n\tDAX datagrams lost in this run: kernel %llu, queue %llu, write %llu.",
              static_cast<unsigned long long>(lost.kernel),
              static_cast<unsigned long long>(lost.queue),
              static_cast<unsigned long long>(lost.write));
}

// ---------------------------------------------------------------------------------------------
// Set-up

void CDAXControl::InitJob() {
    TraceJob("InitJob");
    runtimeStarted = true;
    WarnOutOfRangeTokens();
    auto trace = [this](const std::string& text) { TraceData("%s", text.c_str()); };

    int32_t limitMiB = RangedToken("RUNT_PARAM_DAX_QUEUE_LIMIT_MB");
    if (limitMiB <= 0)
        limitMiB = kDefaultQueueLimitMiB;
    const uint64_t queueLimit = static_cast<uint64_t>(limitMiB) << 20;
    // The queue: the ring the datagrams wait in until written; then the buffers the receivers
    // receive into, which they give back as soon as their datagrams are in the ring.
    if (!MakeQueue(queueLimit))
        return;
    datagramPool = std::make_unique<CDatagramPool>(kReceiveBufferBytes, kQueuedDatagramOverhead);
    if (datagramPool->LimitBytes() == 0) {
        m_initError = "cannot reserve address space for even " +
                      std::to_string(CDatagramPool::kFloorBytes >> 20) +
                      " MiB of datagram queue (an address-space limit, ulimit -v or LimitAS=?)";
        TraceData("\n\tERROR: %s", m_initError.c_str());
        return;
    }
    // Made first, so that the data receiver can serve it first from the start (see
    // CDataInput::MakeData); both get their callbacks before they are started.
    // Datagrams from other hosts and malformed commands can come by the thousand; the trace
    // takes one line per cause and input check, with the count.
    floodLimiter = std::make_shared<CTraceLimiter>(trace, std::chrono::seconds(maxWaitSeconds));
    TextCallback foreignSender = [limiter = floodLimiter](const std::string& text) {
        limiter->Warn("foreign sender", text);
    };
    TextCallback malformedCommand = [limiter = floodLimiter](const std::string& text) {
        limiter->Warn("malformed command", text);
    };
    CUdpReceiver& commandReceiver = input.MakeCommand();
    commandReceiver.SetTextCallback(trace);
    commandReceiver.SetForeignSenderCallback(foreignSender);
    commandReceiver.SetLocalSendersOnly(true);
    commandReceiver.SetDatagramCallback(
        [this, malformedCommand](const ReceiveBuffer& buffer, std::size_t count) {
            // Served in order by the data receiver: marked with its place among the drops.
            // Counted on its way before it is put: see LossCounts.
            SDropBracket bracket;
            const bool known = input.MarkCommand(bracket);
            // On the data receiver's reader, in among its datagrams: into the queue with them.
            if (known && QueueCommand(buffer.data(), count, bracket))
                return;
            if (!ReadSentence(*this, buffer.data(), count, malformedCommand,
                              known ? &bracket : nullptr) &&
                known)
                input.CommandNotPut();
        });

    input.MakeData(
        *datagramPool,
        [this](unsigned char** buffers, const std::size_t* lengths, std::size_t count, bool) {
            // Copied into the queue, received into the pool or not: the buffers go back at once.
            QueueBatch(buffers, lengths, count);
        },
        // Counted in the queue's ring as soon as they are off the socket (docs/ring.md).
        [this](std::size_t count) { datagramQueue->Taken(count); });
    dataPort = RangedToken("DAX_DATAPORT");
    if (dataPort == 0)
        dataPort = kDefaultDataPort;
    const int commandPort = PortForName((std::string(GetName()) + "_CMD").c_str());
    // A passed data socket on the port of a recording to resume (the note's) first, else on
    // dataPort. The resumed recording stays on the first until the next start or reset (a
    // recording that does not resume moves at once; RebindDataPort drains). A socket closed here
    // because it did not fit is still in the store: replaced when it is given the one in use.
    const uint16_t recordingPort =
        recording.resumeEnabled ? keptSockets.RecordingPort(record->NotePath(), commandPort) : 0;
    const bool staleData = keptSockets.AdoptData(input.Data(), recordingPort, dataPort);
    wantedDataPort = dataPort;
    std::string error;
    bool stopped = false;
    if (!input.StartData(static_cast<uint16_t>(dataPort), error, stopped)) {
        m_initError =
            "cannot receive DAX datagrams on UDP port " + std::to_string(dataPort) + ": " + error;
        const std::string holder = platform::RefusedHolder(static_cast<uint16_t>(dataPort));
        if (!holder.empty())
            m_initError += "; " + holder;
    }

    bool staleCommand = false;
    // Under the lock a stop takes: a stop from here on finds the command receiver started and
    // stops it, one before leaves the command socket untouched.
    bool commandFailed = false;
    if (m_initError.empty() && !stopped)
        input.StartCommand(
            [&] {
                staleCommand = keptSockets.Adopt(commandReceiver, platform::kCommandSocketName,
                                                 {static_cast<uint16_t>(commandPort)}, nullptr);
                commandFailed =
                    !commandReceiver.StartOnPort(static_cast<uint16_t>(commandPort), &error);
                return !commandFailed;
            },
            stopped);
    if (commandFailed)
        m_initError = "cannot receive command sentences on UDP port " +
                      std::to_string(commandPort) + ": " + error;
    // Stopped: the command port is left as it is too, since no data reader would place what
    // waits there among the datagrams (the data reader reads nothing before the command socket).
    if (stopped)
        TraceData("\n\tThe logger was stopped before it took its ports: what waits there is "
                  "left for the next start.");

    keptSockets.TellForeign(!m_initError.empty());
    statusEndpoint = "127.0.0.1:" + std::to_string(StatusPort());

    SetExternalByteLimit(sig::SNX_POSITION, datagramPool->LimitBytes());
    for (const std::string& closed : platform::CloseUnclaimedSockets())
        if (!stopped) // left, not refused
            TraceData("\n\tWARNING: Socket handed over by the service manager and not used: %s, "
                      "closed.",
                      closed.c_str());

    if (!m_initError.empty()) {
        // A logger that cannot hear is not started: the main routine reports and ends.
        TraceData("\n\tERROR: %s", m_initError.c_str());
        return;
    }
    // Both ports outlive this process from now on, whatever ends it; stopped before it took
    // them, they stay as the service manager passed them.
    if (!stopped) {
        keptSockets.Keep(input.Data(), platform::kDataSocketName, staleData);
        keptSockets.Keep(commandReceiver, platform::kCommandSocketName, staleCommand);
    }
    input.StartIo(trace);
    // Receiving already: a recording the last run left open is sealed off the job thread while
    // datagrams wait in the queue as they would in a disk stall.
    SealInterruptedRecordings();
    StartMetrics(); // before the job thread, which asks it for writes
    Post(sig::VTORM_6);
}

uint16_t CDAXControl::CommandPort() const {
    return input.CommandPort();
}

uint64_t CDAXControl::ReceiverBeats() const {
    return input.ReaderBeats();
}

uint16_t CDAXControl::BoundDataPort() const {
    return input.DataPort();
}

// ---------------------------------------------------------------------------------------------
// Helpers shared by the jobs

void CDAXControl::FreeData(Signal*& signal) {
    if (!signal)
        return;
    // Every job frees its signal: a tally of refused datagrams is judged by then.
    if (signal->GetSignalId() == sig::DATAGRAMS_REFUSED)
        refusedPending.fetch_sub(signal->m_count, std::memory_order_relaxed);
    signal->FreeData();
}

void CDAXControl::InputTally(int32_t id, uint32_t count) {
    if (id == sig::DATAGRAMS_REFUSED)
        refusedPending.fetch_add(count, std::memory_order_relaxed);
    CApplFsm::InputTally(id, count);
}

void CDAXControl::StopBothTimers() {
    StopNewFileTimer();
    StopTimer(sig::WAIT_DATA_TIMEOUT);
}

void CDAXControl::StartBothTimers() {
    StartNewFileTimer();
    StartWaitDataTimer();
}

void CDAXControl::StartNewFileTimer(bool expired) {
    // A zero or negative interval would rotate on every tick, a huge one overflow the delay.
    int32_t minutes = intervalMinutes > 0 ? intervalMinutes : kDefaultInterval;
    const int32_t delay = rotation.RestartTimer(minutes, expired);
    if (rotation.Aligned()) {
        StopNewFileTimer(); // a datagram may reach the boundary before its timer
        StartTimer(sig::CLOCK_BOUNDARY, WholeTicksMs(delay, CFsmTimer<Signal>::kTickMs));
        return;
    }
    if (minutes > INT32_MAX / 60000)
        minutes = INT32_MAX / 60000;
    StartTimer(sig::NEW_FILE_TIMEOUT, minutes * 60000);
}

void CDAXControl::StartWaitDataTimer() {
    StartTimer(sig::WAIT_DATA_TIMEOUT, SecondsToMs(maxWaitSeconds));
}

void CDAXControl::ReadOptionalTokens() {
    expectedRateHz = RangedToken("RUNT_PARAM_DAX_EXPECTED_RATE");
    ratePercent = RangedToken("RUNT_PARAM_DAX_RATE_PERCENT");
    // Absent or negative: the default, a second.
    syncPeriodSeconds = RangedToken("RUNT_PARAM_DAX_SYNC_PERIOD");
    recordingSink->SetSyncPeriod(std::chrono::seconds(syncPeriodSeconds));
    rotation.SetAligned(RangedToken("RUNT_PARAM_DAX_ALIGN_TO_CLOCK") > 0);
    checksumFile = RangedToken("RUNT_PARAM_DAX_CHECKSUM") != 0;
    recording.resumeEnabled = RangedToken("RUNT_PARAM_DAX_RESUME") != 0;
    record->SetChecksum(checksumFile);
    recordingSink->SetChecksum(checksumFile);
    freeSpace.SetFloorMiB(RangedToken("RUNT_PARAM_DAX_MIN_FREE_MB"));
    // A seal keeps the free-space warning's floor to the recording; with the warning off, a
    // modest floor: a torn end never takes the room the datagrams need.
    record->SetReserve(SealReserveBytes(freeSpace.FloorMiB()));
}

void CDAXControl::WarnOutOfRangeTokens() {
    CGetToken& store = TheTokenStore();
    if (!store.readJson())
        return;
    for (const STokenDefault& token : kTokenDefaults) {
        const auto it = store.tokens().find(token.token);
        const tokenrange::SRange* range = tokenrange::Find(token.token);
        if (it == store.tokens().end() || it->second.kind != 2 || !range ||
            tokenrange::Holds(*range, it->second.integerValue))
            continue;
        TraceData("\n\tWARNING: Token %s is %d, not %s: the logger uses %d instead.", token.token,
                  it->second.integerValue, tokenrange::Describe(*range).c_str(), token.value);
    }
}

void CDAXControl::SendStatus(const char* word) {
    SendSentence(BuildStatusSentence(word), statusEndpoint);
}

void CDAXControl::SendSentence(const std::string& sentence, const std::string& endpoint) {
    SendDatagram(sentence, endpoint, 0);
}

// The old port keeps receiving until the new one is bound, with the same test for a port held by
// another program as at start: a move that fails never leaves the logger deaf.
void CDAXControl::RebindDataPort(int32_t port) {
    wantedDataPort = port;
    if (!input.Made() || port == dataPort)
        return;
    std::string error;
    long stale = 0; // what waited in a kept socket on the new port
    const CDataInput::EMove move = input.Move(
        static_cast<uint16_t>(port),
        [this, &stale](uint16_t on) {
            // What the socket unit's socket took while the logger received on another port was
            // sent for no recording (an earlier line's, most likely): never this one's.
            const int fd = keptSockets.PassedDataSocket(on);
            if (fd >= 0)
                stale = platform::DiscardWaiting(fd);
            return fd;
        },
        error);
    if (stale > 0) {
        discarded += static_cast<uint64_t>(stale);
        TraceData("\n\tWARNING: %ld DAX datagrams that waited in the socket kept on UDP port %d "
                  "while the logger received on another port are discarded, not recorded.",
                  stale, port);
    }
    if (move == CDataInput::EMove::Stopped)
        return;
    if (move == CDataInput::EMove::Failed) {
        TraceData("\n\tERROR: Not able to move DAX data reception to UDP port %d: %s.\n\t"
                  "Datagrams are still received on UDP port %d; the move is tried again at "
                  "each input check.",
                  port, error.c_str(), dataPort);
        return;
    }
    dataPort = port;
    keptSockets.LeftRecordingPort();
    keptSockets.Keep(input.Data(), platform::kDataSocketName, true);
    if (recording.on) {
        TakeDataSocketBase();
        record->SetParameters(ToNoteRecords(recording.parameters));
    }
}

void CDAXControl::ApplyStartCommand(const Signal& signal) {
    SStartFields fields =
        ReadStartFields(signal.m_data, static_cast<std::size_t>(signal.m_dataLength));
    logDirectory = fields.hasDirectory ? fields.directory : TokenStr("DAX_CORR_DIR");
    fileNamePattern = fields.hasPattern ? fields.pattern : TokenStr("DAX_FILE");
    intervalMinutes =
        fields.hasInterval ? fields.interval : RangedToken("RUNT_PARAM_DAX_INTERVAL_TIME");
}

// The data port the start jobs take: the token, or the port in use when it yields 0. A token
// store that is locked or unreadable for a moment must not move the logger away from its
// sensors (nor onto port 0); with the token absent the port in use is already 3041.
int32_t CDAXControl::StartDataPort() const {
    int32_t port = RangedToken("DAX_DATAPORT", 0);
    return port == 0 ? dataPort : port;
}
