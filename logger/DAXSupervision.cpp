// Input supervision, the rate monitor and loss accounting.
#include "logger/DAXControl.h"

#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "ipc/DatagramQueue.h"
#include "ipc/RingSignals.h"
#include "ipc/Sentences.h"
#include "ipc/TraceLimiter.h"
#include "ipc/UdpReceiver.h"
#include "logger/DAXControlShared.h"
#include "logger/RateMonitor.h"
#include "logger/StatusLine.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Paths.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

using namespace daxcontrol;

namespace {

// Datagrams waiting in the queue beyond this many bytes leave the heap grown; once they are
// written, the memory goes back to the system. After a small backlog at most once a second, since
// the next backlog faults the pages given back in again; after a large one (an overload) at once.
// One that waits for its second goes back at the next input check if no backlog ends before.
const uint64_t kBacklogReleaseBytes = 2 << 20;
const uint64_t kLargeBacklogBytes = 32 << 20;
const std::chrono::seconds kBacklogReleasePeriod(1);

// Message numbers raised by the supervision.
const int32_t kMsgNoData = 1455;
const int32_t kMsgDatagramsLost = 1459;
const int32_t kMsgLowFreeSpace = 1461;

} // namespace

void CDAXControl::DropRateMonitor() {
    rateMonitor.reset();
}

// The monitor measures only while a file is open: without one there is no rate to speak of.
void CDAXControl::CountDatagram() {
    if (!LogFileOpen())
        return;
    if (!rateMonitor && expectedRateHz > 0)
        rateMonitor = std::make_unique<CRateMonitor>(*this, expectedRateHz, ratePercent,
                                                     SecondsToMs(maxWaitSeconds));
    if (rateMonitor)
        rateMonitor->Count();
}

void CDAXControl::SignalHandled(int32_t causeId, uint32_t causeCount, bool changed, bool kept) {
    // The new state is set once the job has returned: a stop is published from here, so that
    // the metrics never show the state it left.
    if (changed)
        WriteMetricsSoon();
    const bool marked = causeId > sig::VTORM_BASE && causeId < sig::DB_READ_ERROR &&
                        HasDropMark(causeCount);
    if (!marked && !changed)
        return;
    const uint32_t state = GetState();
    input.Handled(marked, causeCount, kept, changed,
                  state == PREP_LOGGING || state == ACTIVE_LOGGING);
}

SLossCounts CDAXControl::LossCounts() const {
    SLossCounts counts;
    counts.kernel = input.RecordingDrops();
    counts.queue = ExternalDrops() + queueLosses.load(std::memory_order_relaxed) +
                   (ringSignals ? ringSignals->Lost() : 0);
    counts.write = writeLosses;
    return counts;
}

std::string CDAXControl::ServiceStatus() const {
    SStatusFigures figures;
    figures.state = GetState();
    figures.file = published.File();
    figures.datagrams = datagramsWritten.load(std::memory_order_relaxed);
    const SLossCounts lost = LossCounts();
    figures.lost = lost.kernel + lost.queue + lost.write;
    figures.dataPort = BoundDataPort();
    return StatusLine(figures);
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
    NoteSocketDrops();
    // A write loss says why, in the system's words.
    const std::string reason =
        write != 0 && !writeFailReason.empty() ? " (" + writeFailReason + ")" : std::string();
    TraceData("\n\tWARNING: DAX datagrams lost since last report: kernel %llu, queue %llu, write "
              "%llu%s.",
              static_cast<unsigned long long>(kernel), static_cast<unsigned long long>(queue),
              static_cast<unsigned long long>(write), reason.c_str());
    auto clamp = [](uint64_t v) { return static_cast<int>(v > INT_MAX ? INT_MAX : v); };
    TheMessages().logMessage(kMsgDatagramsLost, clamp(kernel + queue + write), clamp(kernel),
                             clamp(queue), clamp(write));
}

void CDAXControl::TellLossesNow() {
    if (floodLimiter)
        floodLimiter->EndPeriod();
    EndQueueWarningPeriod();
    EndSeverePeriod(); // the held error lines first, then the count they add up to
    ReportLosses();
}

void CDAXControl::ReleaseBacklogMemory(bool now) {
    // The ring's pages of a backlog all written (its producer gives them back only as it
    // appends, and nothing may come for a while).
    if (datagramQueue)
        datagramQueue->GiveBackIdle();
    // A backlog's datagrams wait in the pool's buffers; the signals that carry them on the heap.
    const uint64_t peak =
        std::max(ExternalBacklogPeak(), datagramPool ? datagramPool->PeakBytes() : 0);
    if (peak < kBacklogReleaseBytes)
        return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && peak < kLargeBacklogBytes && time - lastMemoryRelease < kBacklogReleasePeriod)
        return;
    if (!EndExternalBacklog() || (datagramPool && !datagramPool->EndBacklog()))
        return; // datagrams still wait
    lastMemoryRelease = time;
    platform::ReleaseFreeMemory();
    if (datagramPool)
        datagramPool->Trim();
}

void CDAXControl::ExternalBatchDone() {
    // Before the job thread looks for more: a removal after this batch is the next batch's.
    EndRecordingBatch();
    ReleaseBacklogMemory(false);
}

void CDAXControl::CheckFreeSpace() {
    if (!freeSpace.Enabled())
        return;
    uint64_t available = 0;
    // A directory that cannot be examined shows when a file is opened in it.
    if (platform::AvailableBytes(platform::NativePath(logDirectory), &available) != 0)
        return;
    const auto report =
        freeSpace.Check(std::chrono::steady_clock::now(), available, bytesWritten.load());
    const auto mib = static_cast<unsigned long long>(freeSpace.FreeMiB());
    if (report == CFreeSpaceWatch::EReport::Low) {
        const std::string estimate = EstimateClause(freeSpace.Hours());
        TraceData("\n\tWARNING: Free space for DAX log files: %llu MiB, %s", mib, estimate.c_str());
        TheMessages().logMessage(kMsgLowFreeSpace, static_cast<int>(mib > INT_MAX ? INT_MAX : mib),
                                 estimate.c_str());
    } else if (report == CFreeSpaceWatch::EReport::Recovered) {
        TraceData("\n\tFree space for DAX log files is above the floor again: %llu MiB.", mib);
    }
}

void CDAXControl::JobCheckInput(Signal*& signal) {
    TraceJob("JobCheckInput");
    if (dataSeen) {
        SendStatus("ON");
    } else {
        TraceData("\n\tERROR: No DAX data is received.\n\tTurn DAX logging off and on.");
        TheMessages().logEvent(kMsgNoData);
    }
    dataSeen = false;
    if (wantedDataPort != dataPort)
        RebindDataPort(wantedDataPort);
    ReportLosses();
    if (floodLimiter)
        floodLimiter->EndPeriod();
    EndQueueWarningPeriod();
    EndSeverePeriod();
    EndRecordingBatch();
    ReleaseBacklogMemory(true);
    CheckFreeSpace();
    recordingSink->RetryOwed();
    StartWaitDataTimer();
    FreeData(signal);
}

void CDAXControl::JobInputFreqReport(Signal*& signal) {
    TraceJob("JobInputFreqReport");
    if (signal && signal->m_data &&
        signal->m_dataLength >= static_cast<int32_t>(sizeof(SRateReport))) {
        SRateReport report{};
        std::memcpy(&report, signal->m_data, sizeof report);
        // The trace keeps the suite's text, the remnant of an SQL statement at its end included,
        // for whoever reads it; the journal gets the same words without it.
        TraceDataOnly("\n\tWarning: Frequency of received DAX datagrams is less than %d%% of "
                      "expected.\nExpected/received (Hz): %.2f/%.2f',122);",
                      report.percent, report.expectedHz, report.receivedHz);
        char said[200];
        std::snprintf(said, sizeof said,
                      "Warning: Frequency of received DAX datagrams is less than %d%% of "
                      "expected.\nExpected/received (Hz): %.2f/%.2f",
                      report.percent, report.expectedHz, report.receivedHz);
        Journal(said);
    }
    FreeData(signal);
}
