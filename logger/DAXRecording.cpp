// What a power cut, a kill or a full disk leaves undone: the recording's durable record seals the
// files a cut left open and writes the checksum files still owed, off the job thread; the
// system message of each seal is raised here, on the job thread.
#include "logger/DAXControl.h"

#include "db/Messages.h"
#include "logger/DAXControlShared.h"
#include "logger/RecordingRecord.h"
#include "fsm/SignalNames.h"
#include "ipc/Sentences.h"
#include "platform/ChecksumSidecar.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/RecordingNote.h"
#include "platform/StandardError.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

const int32_t kMsgRecordingSealed = 1463;
const int32_t kMsgRecordingResumed = 1465;

int Clamp(uint64_t v) {
    return static_cast<int>(v > INT_MAX ? INT_MAX : v);
}

} // namespace

// A note left behind names files a cut left open, or closed files owed their checksum file:
// the record seals them on a thread of its own while the logger receives. The recording it
// keeps, if any, is resumed at the first wait for logging; without resuming, the note only
// seals.
void CDAXControl::SealInterruptedRecordings() {
    platform::SRecordingNote found;
    if (platform::ReadRecordingNote(record->NotePath(), found) == 0) {
        recording.on = FromNoteRecords(found.parameters, recording.parameters) &&
                       recording.resumeEnabled;
        // When it was cut: the last write the note or one of its files saw (read before the
        // seal touches them).
        recording.interruptedAt = platform::ModifiedTime(record->NotePath());
        for (const platform::SNoteEntry& file : found.files)
            recording.interruptedAt =
                std::max(recording.interruptedAt, platform::ModifiedTime(file.path));
        // The last datagram written: the files' last write; the note's only when it names none.
        int64_t lastWrittenMs = 0;
        for (const platform::SNoteEntry& file : found.files)
            lastWrittenMs = std::max(lastWrittenMs, platform::ModifiedTimeMs(file.path));
        recordingGap.Interrupted(lastWrittenMs > 0 ? lastWrittenMs
                                                   : platform::ModifiedTimeMs(record->NotePath()));
    }
    // What the kept data socket adds to the resumed recording's losses.
    CKernelDropAccount::SResumed kept;
    if (recording.on)
        kept = input.Resume(recording.parameters, keptSockets.AdoptedDrops(),
                            keptSockets.AdoptedInode());
    record->SetChecksum(checksumFile);
    record->SealInterrupted();
    if (!recording.on)
        record->SetParameters({});
    if (kept.rebased) {
        // Noted before it is told: a run cut before its resumed start would tell it again.
        // Bounded: a frozen system disk delays the start by that much at most.
        record->SetParameters(ToNoteRecords(recording.parameters));
        record->AwaitNoted(std::chrono::seconds(1));
    }
    // What the last process's receive round took and had not queued when it was killed.
    if (recording.on)
        queueLosses.fetch_add(leftQueue.unqueued, std::memory_order_relaxed);
    if (kept.lostWhileDown != 0)
        TraceData("\n\tWARNING: %llu DAX datagrams the kept data socket dropped while no "
                  "process read it are lost to the resumed recording.",
                  static_cast<unsigned long long>(kept.lostWhileDown));
    if (kept.uncounted) {
        const std::string warning =
            "WARNING: DAX datagrams the kept data socket dropped while no process read it "
            "are not counted: the note holds no count of that socket's drops to count from";
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
        TraceData("\n\t%s.", warning.c_str());
    }
}

void CDAXControl::JobRecordingSealed(Signal*& signal) {
    TraceJob("JobRecordingSealed");
    for (const CRecordingRecord::SSealedReport& sealed : record->TakeSealed())
        TheMessages().logMessage(kMsgRecordingSealed, sealed.file.c_str(),
                                 Clamp(sealed.datagrams), Clamp(sealed.cutBytes));
    FreeData(signal);
}

void CDAXControl::NoteRecording(bool on) {
    if (!on && !recording.on)
        return;
    if (on) {
        SRecordingParameters& p = recording.parameters;
        // A resumed recording keeps the time it began and the base of its socket's drops.
        if (!recording.on) {
            p.since = rotation.NowMs() / 1000;
            TakeDataSocketBase();
        }
        p.directory = logDirectory;
        p.pattern = fileNamePattern;
        p.intervalMinutes = intervalMinutes;
        p.dataPort = dataPort; // where the data come: a kept socket is found by it
    }
    recording.on = on;
    record->SetParameters(on ? ToNoteRecords(recording.parameters) : NoteRecords{});
}

bool CDAXControl::ResumeRecording() {
    if (recording.looked)
        return false;
    recording.looked = true;
    if (!recording.on)
        return false;
    const SRecordingParameters& p = recording.parameters;
    char at[32] = "an unknown time";
    const std::time_t t = static_cast<std::time_t>(recording.interruptedAt);
    std::tm utc{};
    if (recording.interruptedAt > 0 && gmtime_r(&t, &utc))
        std::strftime(at, sizeof at, "%Y-%m-%d %H:%M:%S UTC", &utc);
    // The start goes through a sentence: a directory or pattern it cannot carry would record
    // somewhere else, so such a recording is ended as a start that cannot open its file.
    std::string directoryField, patternField;
    if (!StartField(p.directory, daxcontrol::TokenStr("DAX_CORR_DIR"), directoryField) ||
        !StartField(p.pattern, daxcontrol::TokenStr("DAX_FILE"), patternField)) {
        const std::string error = "ERROR: DAX recording interrupted at " + std::string(at) +
                                  " cannot be resumed: a start command cannot carry its directory "
                                  "or file name pattern";
        platform::WriteStandardError(error + "\n", platform::Priority::Error);
        TraceData("\n\t%s:\n\t%s\n\t%s", error.c_str(), p.directory.c_str(), p.pattern.c_str());
        NoteRecording(false);
        return false;
    }
    // One line for the journal, whatever the debug mask, and the message for the suite.
    const std::string line =
        "DAX recording interrupted at " + std::string(at) + " resumed into " + p.directory;
    platform::WriteStandardError(line + "\n", platform::Priority::Notice);
    TraceData("\n\t%s.", line.c_str());
    TheMessages().logMessage(kMsgRecordingResumed, at, p.directory.c_str());
    const std::string start = BuildStartSentence(directoryField, patternField,
                                                 std::to_string(p.intervalMinutes),
                                                 std::to_string(p.dataPort));
    Post(sig::VTORM_180, CORMSignal::CopyData(start.data(), start.size()),
         static_cast<int32_t>(start.size()));
    // The records the last process left met an open file there (a reset in them restarts the
    // recording, as it did then, instead of ending a start that waits for data).
    if (leftQueue.openFirst)
        Post(sig::OPEN_RESUMED);
    recordingGap.Resumed(); // told at the first datagram written
    SendStatus("ON");
    return true;
}
