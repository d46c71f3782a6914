// What a power cut, a kill or a full disk leaves undone: the note of the files owed a checksum
// file, sealing them at the next start, and checksum files written again until they are.
#include "logger/DAXControl.h"

#include "db/Messages.h"
#include "fsm/SignalNames.h"
#include "ipc/Sentences.h"
#include "platform/ChecksumSidecar.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PeriodicSync.h"
#include "platform/RecordSeal.h"
#include "platform/RecordingNote.h"
#include "platform/StandardError.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

const int32_t kMsgRecordingSealed = 1463;
const int32_t kMsgRecordingResumed = 1465;

std::string Reason(int err) {
    char text[256];
    return strerror_r(err, text, sizeof text);
}

int Clamp(uint64_t v) {
    return static_cast<int>(v > INT_MAX ? INT_MAX : v);
}

} // namespace

void CDAXControl::UpdateRecordingNote(const std::string& openFile) {
    if (recordingNote.empty())
        recordingNote = platform::RecordingNotePath(GetName());
    std::vector<std::string> files;
    if (!openFile.empty())
        files.push_back(openFile);
    for (const SOwedSidecar& owed : owedSidecars)
        if (std::find(files.begin(), files.end(), owed.file) == files.end())
            files.push_back(owed.file);
    const int err =
        platform::WriteRecordingNote(recordingNote, files, recordingOn ? &recording : nullptr);
    if (err != 0)
        TraceData("\n\tWARNING: Not able to write the note of the open datagram log file:\n\t  "
                  "       %s: %s. A recording cut by a power failure is not sealed at the next "
                  "start.",
                  recordingNote.c_str(), Reason(err).c_str());
}

bool CDAXControl::WriteSidecarOrKeep(const std::string& native, const std::string& digest) {
    const int err = platform::WriteSidecar(native, digest);
    if (err == 0)
        return true;
    TraceData("\n\tERROR: Not able to write the checksum file of datagram log file:\n\t       "
              "%s: %s. It is tried again at each input check.",
              native.c_str(), Reason(err).c_str());
    owedSidecars.push_back({native, digest});
    return false;
}

void CDAXControl::RetrySidecars() {
    if (owedSidecars.empty())
        return;
    std::vector<SOwedSidecar> still;
    for (const SOwedSidecar& owed : owedSidecars) {
        if (platform::KindOfName(owed.file) != platform::NameKind::File) {
            TraceData("\n\tWarning: Datagram log file is gone before its checksum file could be "
                      "written:\n\t       %s.",
                      owed.file.c_str());
            continue;
        }
        int err;
        if (owed.digest.empty()) {
            err = platform::SealRecording(owed.file, true).error;
        } else {
            err = platform::WriteSidecar(owed.file, owed.digest);
        }
        if (err == 0)
            TraceData("\n\tChecksum file written now for datagram log file:\n\t %s.",
                      owed.file.c_str());
        else
            still.push_back(owed);
    }
    if (still.size() == owedSidecars.size())
        return;
    owedSidecars.swap(still);
    UpdateRecordingNote(logStream && logStream->IsWritable() ? platform::NativePath(currentLogFile)
                                                             : "");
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

// A note left behind names files a cut left open (or without their checksum file): each is
// checked datagram by datagram, cut back to its whole datagrams and given its checksum file.
void CDAXControl::SealInterruptedRecordings() {
    if (recordingNote.empty())
        recordingNote = platform::RecordingNotePath(GetName());
    std::vector<std::string> files;
    bool leftOn = false;
    if (platform::ReadRecordingNote(recordingNote, files, &recording, &leftOn) != 0)
        return;
    // Resumed at the first wait for logging; without resuming the note only seals.
    recordingOn = leftOn && resumeOn;
    interruptedAt = platform::ModifiedTime(recordingNote);
    for (const std::string& file : files) {
        interruptedAt = std::max(interruptedAt, platform::ModifiedTime(file));
        const platform::SSealResult seal = platform::SealRecording(file, checksumFile);
        if (seal.error == ENOENT) {
            // A checksum file under its name describes the file moved aside just before it
            // (which has its own, or is sealed here too): it would only fail a check.
            std::string hex, named;
            if (platform::ReadSidecar(file, hex, named) == 0 &&
                named == file.substr(file.find_last_of('/') + 1))
                platform::RemoveFile(platform::SidecarPath(file));
            TraceData("\n\tWARNING: Interrupted DAX recording is not there:\n\t         %s: its "
                      "name never reached the disk (it was cut within a moment of its start), or "
                      "it was moved away.",
                      file.c_str());
            continue;
        }
        if (seal.alreadySealed)
            continue; // closed whole; only the note's removal did not reach the disk
        if (!seal.whole) {
            TraceData("\n\tERROR: Not able to seal interrupted DAX recording:\n\t       %s: %s.",
                      file.c_str(), Reason(seal.error).c_str());
            owedSidecars.push_back({file, ""});
            continue;
        }
        TraceData("\n\tWARNING: Interrupted DAX recording sealed:\n\t         %s: %llu whole "
                  "datagrams (%llu bytes) kept, %llu bytes of a torn end cut off%s%s.",
                  file.c_str(), static_cast<unsigned long long>(seal.datagrams),
                  static_cast<unsigned long long>(seal.bytes),
                  static_cast<unsigned long long>(seal.cutBytes),
                  seal.cutPath.empty() ? "" : " into ", seal.cutPath.c_str());
        TheMessages().logMessage(kMsgRecordingSealed, file.c_str(), Clamp(seal.datagrams),
                                 Clamp(seal.cutBytes));
        if (seal.error != 0) {
            TraceData("\n\tERROR: Not able to write the checksum file of datagram log file:\n\t "
                      "      %s: %s. It is tried again at each input check.",
                      file.c_str(), Reason(seal.error).c_str());
            owedSidecars.push_back({file, seal.digest});
        }
    }
    UpdateRecordingNote("");
}

void CDAXControl::NoteRecording(bool on) {
    if (!on && !recordingOn)
        return;
    if (on) {
        if (!recordingOn) // a resumed recording keeps the time it began
            recording.since = wallClockMs() / 1000;
        recording.directory = logDirectory;
        recording.pattern = fileNamePattern;
        recording.intervalMinutes = intervalMinutes;
        recording.dataPort = wantedDataPort;
    }
    recordingOn = on;
    UpdateRecordingNote(LogFileOpen() ? platform::NativePath(currentLogFile) : "");
}

bool CDAXControl::ResumeRecording() {
    if (resumeLooked)
        return false;
    resumeLooked = true;
    if (!recordingOn)
        return false;
    char at[32] = "an unknown time";
    const std::time_t t = static_cast<std::time_t>(interruptedAt);
    std::tm utc{};
    if (interruptedAt > 0 && gmtime_r(&t, &utc))
        std::strftime(at, sizeof at, "%Y-%m-%d %H:%M:%S UTC", &utc);
    // One line for the journal, whatever the debug mask, and the message for the suite.
    const std::string line = "DAX recording interrupted at " + std::string(at) +
                             " resumed into " + recording.directory;
    platform::WriteStandardError(line + "\n", platform::Priority::Notice);
    TraceData("\n\t%s.", line.c_str());
    TheMessages().logMessage(kMsgRecordingResumed, at, recording.directory.c_str());
    const std::string start = BuildStartSentence(recording.directory, recording.pattern,
                                                 std::to_string(recording.intervalMinutes),
                                                 std::to_string(recording.dataPort));
    Post(sig::VTORM_180, CORMSignal::CopyData(start.data(), start.size()),
         static_cast<int32_t>(start.size()));
    SendStatus("ON");
    return true;
}
