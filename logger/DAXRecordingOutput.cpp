// The recording's output: the jobs open, write and close "the recording" through its sink, and
// count what the sink reports.
#include "logger/DAXControl.h"

#include "fsm/SignalNames.h"
#include "ipc/DatagramQueue.h"
#include "logger/LogFileName.h"
#include "logger/RecordingRecord.h"
#include "logger/recording/LogFile.h"
#include "platform/Paths.h"

std::unique_ptr<IRecordingSink> CDAXControl::NewLogFile() {
    SFileTrace trace;
    trace.data = [this](const std::string& text) { TraceData("%s", text.c_str()); };
    trace.dataOnly = [this](const std::string& text) { TraceDataOnly("%s", text.c_str()); };
    trace.dataDetail = [this](const std::string& detail, const std::string& text) {
        TraceDataDetail(detail, "%s", text.c_str());
    };
    trace.journal = [this](const std::string& text) { Journal(text); };
    trace.newFile = [this] { EndSeverePeriod(); };
    // The queue's ring keeps the account of the writes, for a start after a kill.
    SWriteAccount account;
    account.writing = [this](uint64_t first, uint64_t end, uint64_t offset) {
        if (datagramQueue)
            datagramQueue->Ring().Writing(first, end, offset);
    };
    account.writingTo = [this](uint64_t device, uint64_t inode, int64_t born,
                               const std::string& path) {
        if (datagramQueue)
            datagramQueue->Ring().WritingTo(device, inode, born, path);
    };
    return std::unique_ptr<IRecordingSink>(new (std::nothrow) CLogFile(
        *record, std::move(trace),
        [this] { return datagramQueue ? datagramQueue->Ring().Capacity() / 2 : 0; },
        std::move(account),
        // The hash reads the written datagrams where they lie in the ring, from a place that
        // yields to the receiving thread.
        [this] {
            return datagramQueue ? SDigestPlace{&datagramQueue->Ring(), ring::kHashSlot}
                                 : SDigestPlace{};
        }));
}

bool CDAXControl::OpenRecording() {
    // A pattern that climbs above the directory (a start sentence's, a token's or a resumed
    // note's) would write where no recording belongs: it fails as a directory that cannot be
    // made fails, before anything is created.
    if (PatternLeavesDirectory(fileNamePattern)) {
        openFailReason = "the file name pattern " + fileNamePattern + " leads out of the directory";
        TraceDataOnly("\n\tError: Not able to open file:\n\t       '%s'\n\t       %s",
                      currentLogFile.c_str(), openFailReason.c_str());
        return false;
    }
    PublishLogDirectory(DirectoryPart(currentLogFile));
    SSinkReport report;
    const bool open = recordingSink->Open(currentLogFile, report);
    CountReport(report);
    if (!open) {
        openFailReason = recordingSink->OpenFailure();
        return false;
    }
    published.SetFile(platform::NativePath(currentLogFile));
    return true;
}

void CDAXControl::WriteRecording(Signal& signal) {
    if (!signal.m_data || signal.m_dataLength <= 0)
        return;
    const uint64_t length = static_cast<uint64_t>(signal.m_dataLength);
    SWrittenRecord written{signal.m_data, signal.m_dataLength, signal.m_dataOwner,
                           signal.m_streamAt, signal.m_streamEnd};
    SSinkReport report;
    const IRecordingSink::EAppend result = recordingSink->Append(written, report);
    if (result != IRecordingSink::EAppend::Written) {
        writeFailReason = recordingSink->WriteFailure();
        ++writeLosses;
        CountReport(report);
        return;
    }
    // The sink keeps the data until its removal check.
    signal.m_data = nullptr;
    signal.m_dataLength = 0;
    signal.m_dataOwner = nullptr;
    CountWritten(length);
    std::string gapLine;
    if (recordingGap.Written(rotation.NowMs(), gapLine)) {
        TraceData("\n\t%s", gapLine.c_str()); // a warning: the journal has it whatever the mask
        WriteMetricsSoon();
    }
    CountReport(report);
}

bool CDAXControl::CloseRecording() {
    SSinkReport report;
    const bool closed = recordingSink->Close(report);
    CountReport(report);
    return closed;
}

void CDAXControl::EndRecordingBatch() {
    SSinkReport report;
    recordingSink->BatchDone(report);
    CountReport(report);
}

void CDAXControl::CountReport(const SSinkReport& report) {
    filesClosed.fetch_add(report.filesClosed, std::memory_order_relaxed);
    checksumFailures.fetch_add(report.checksumFailures, std::memory_order_relaxed);
    if (report.lost != 0) {
        writeLosses += report.lost;
        writeFailReason = report.lostReason;
    }
    if (report.replacementFailed) {
        // Logging cannot go on under this name: the failed-open path reports it, with the
        // replacement's own reason.
        openFailReason = recordingSink->OpenFailure();
        Post(sig::ERROR_NO_LOGFILE);
    }
}

void CDAXControl::CountWritten(uint64_t bytes) {
    // Only the job thread writes them: no locked add per datagram.
    datagramsWritten.store(datagramsWritten.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    bytesWritten.store(bytesWritten.load(std::memory_order_relaxed) + bytes,
                       std::memory_order_relaxed);
}
