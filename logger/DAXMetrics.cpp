// The counters the logger publishes in its metrics file: all that is read of the controller for
// them is read here, from the metrics thread, through atomics and short-held locks.
#include "logger/DAXControl.h"

#include "db/Messages.h"
#include "ipc/DatagramPool.h"
#include "ipc/DatagramQueue.h"
#include "logger/MetricsText.h"
#include "logger/MetricsWriter.h"
#include "platform/Paths.h"

#include "DaxVersion.h"

// Creates the metrics writer only when a metrics path is set and none exists yet, so a repeated
// call does nothing. The writer gets callbacks for the figures, the received count and tracing its
// own lines, then starts.
void CDAXControl::StartMetrics() {
    if (metricsPath.empty() || metrics)
        return;
    // The received-count callback gives 0 while no datagram pool exists.
    metrics = std::make_unique<CMetricsWriter>(
        metricsPath, [this] { return MetricsFigures(); },
        [this]() -> uint64_t { return datagramPool ? datagramPool->Received() : 0; },
        [this](const std::string& text) { TraceData("%s", text.c_str()); });
    metrics->Start();
}

// Builds one snapshot from relaxed atomic loads, so the counters may come from slightly different
// moments.
SMetricsFigures CDAXControl::MetricsFigures() const {
    SMetricsFigures f;
    f.received = datagramPool ? datagramPool->Received() : 0;
    f.written = datagramsWritten.load(std::memory_order_relaxed);
    f.bytesWritten = bytesWritten.load(std::memory_order_relaxed);
    const SLossCounts lost = LossCounts();
    f.lostKernel = lost.kernel;
    f.lostQueue = lost.queue;
    f.lostWrite = lost.write;
    f.refusedPending = refusedPending.load(std::memory_order_relaxed);
    f.discarded = discarded.load(std::memory_order_relaxed);
    f.messagesFailed = TheMessages().FailedWrites();
    f.state = GetState();
    // Both PREP_LOGGING and ACTIVE_LOGGING count as logging; only ACTIVE_LOGGING is passed to the
    // published read.
    f.logging = f.state == PREP_LOGGING || f.state == ACTIVE_LOGGING;
    published.Read(f.state == ACTIVE_LOGGING, f.file, f.logDirectory);
    f.filesClosed = filesClosed.load(std::memory_order_relaxed);
    f.checksumFailures = checksumFailures.load(std::memory_order_relaxed);
    // Without a queue, the queue figures keep their defaults.
    if (datagramQueue) {
        f.queueBytes = datagramQueue->BytesQueued();
        f.queueLimitBytes = datagramQueue->Ring().Capacity();
    }
    f.startTime = startTime;
    f.recordingGapSeconds = recordingGap.Seconds();
    f.recordingGapEndTime = recordingGap.EndTime();
    f.version = DAX_VERSION;
    return f;
}

void CDAXControl::PublishLogDirectory(const std::string& directory) {
    // An empty directory is published as ".", in native form.
    const std::string native = platform::NativePath(directory.empty() ? "." : directory);
    published.SetDirectory(native);
}

void CDAXControl::WriteMetricsSoon() {
    // Without a writer, because no metrics path was set, nothing is written.
    if (metrics)
        metrics->WriteSoon();
}

void CDAXControl::StopMetrics() {
    if (metrics)
        metrics->Stop();
}
