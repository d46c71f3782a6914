// What a power cut, a kill or a full disk leaves undone: the recording's durable record seals the
// files a cut left open and writes the checksum files still owed, off the job thread; the
// system message of each seal is raised here, on the job thread.
#include "logger/DAXControl.h"

#include "db/Messages.h"
#include "logger/RecordingRecord.h"
#include "platform/ChecksumSidecar.h"
#include "platform/PeriodicSync.h"

#include <climits>
#include <cstring>

namespace {

const int32_t kMsgRecordingSealed = 1463;

std::string Reason(int err) {
    char text[256];
    return strerror_r(err, text, sizeof text);
}

int Clamp(uint64_t v) {
    return static_cast<int>(v > INT_MAX ? INT_MAX : v);
}

} // namespace

bool CDAXControl::WriteSidecarOrKeep(const std::string& native, const std::string& digest) {
    const int err = platform::WriteSidecar(native, digest);
    if (err == 0)
        return true;
    TraceData("\n\tERROR: Not able to write the checksum file of datagram log file:\n\t       "
              "%s: %s. It is tried again at each input check.",
              native.c_str(), Reason(err).c_str());
    return false;
}

void CDAXControl::RetrySidecars() {
    record->RetryNow();
}

void CDAXControl::ReportSyncFailures() {
    const platform::PeriodicSync::SFigures figures = syncer->Figures();
    if (figures.failures == reportedSyncFailures)
        return;
    TraceData("\n\tERROR: Not able to sync datagram log file to disk:\n\t       %s: %s (%llu "
              "times since the last check). What was written since the last sync may be lost "
              "at a power failure.",
              currentLogFile.c_str(), Reason(figures.lastError).c_str(),
              static_cast<unsigned long long>(figures.failures - reportedSyncFailures));
    reportedSyncFailures = figures.failures;
}

void CDAXControl::TraceSyncFigures() {
    const platform::PeriodicSync::SFigures figures = syncer->Figures();
    const double longestMs = std::chrono::duration<double, std::milli>(figures.longest).count();
    TraceData("\n\tPeriodic syncs of the open datagram log file in this run: %llu, the longest "
              "%.1f ms; directory syncs: %llu.",
              static_cast<unsigned long long>(figures.dataSyncs), longestMs,
              static_cast<unsigned long long>(figures.directorySyncs));
}

// A note left behind names files a cut left open, or closed files owed their checksum file:
// the record seals them on a thread of its own while the logger receives.
void CDAXControl::SealInterruptedRecordings() {
    record->SetChecksum(checksumFile);
    record->SealInterrupted();
}

void CDAXControl::JobRecordingSealed(Signal*& signal) {
    TraceJob("JobRecordingSealed");
    for (const CRecordingRecord::SSealedReport& sealed : record->TakeSealed())
        TheMessages().logMessage(kMsgRecordingSealed, sealed.file.c_str(),
                                 Clamp(sealed.datagrams), Clamp(sealed.cutBytes));
    FreeData(signal);
}
