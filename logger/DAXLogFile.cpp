// The datagram log file: open with existing files moved aside, write, replace, close.
#include "logger/DAXControl.h"

#include "fsm/SignalDataOwner.h"
#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "logger/DAXControlShared.h"
#include "logger/LogFileName.h"
#include "logger/RecordingRecord.h"
#include "platform/ChecksumSidecar.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PeriodicSync.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// The system's text for an errno value.
std::string Reason(int err) {
    char text[256];
    return strerror_r(err, text, sizeof text);
}

// Starts the checksum of a file just created; false when it is wanted and cannot be kept.
bool StartChecksum(std::unique_ptr<CWrittenDigest>& digest, const std::string& native,
                   bool wanted, uint64_t lagLimit) {
    // A checksum file already under the new file's name describes some other file.
    const std::string sidecar = platform::SidecarPath(native);
    if (platform::KindOfName(sidecar) == platform::NameKind::File)
        platform::RemoveFile(sidecar);
    if (!wanted)
        return true;
    if (!digest)
        digest = std::make_unique<CWrittenDigest>(lagLimit);
    return digest->Start();
}

} // namespace

bool CDAXControl::OpenStream(const std::string& path, bool forWriting) {
    if (logStream->IsOpen())
        return false;
    std::string native = platform::NativePath(path);
    int err = forWriting ? logStream->CreateExclusive(native) : logStream->OpenRead(native);
    errno = err;
    return err == 0;
}

bool CDAXControl::OpenLogFile() {
    // A pattern that climbs above the directory (a start sentence's, a token's or a resumed
    // note's) would write where no recording belongs: it fails as a directory that cannot be
    // made fails, before anything is created.
    if (PatternLeavesDirectory(fileNamePattern)) {
        openFailReason = "the file name pattern " + fileNamePattern + " leads out of the directory";
        TraceDataOnly("\n\tError: Not able to open file:\n\t       '%s'\n\t       %s",
                      currentLogFile.c_str(), openFailReason.c_str());
        return false;
    }
    std::string directory = DirectoryPart(currentLogFile);
    PublishLogDirectory(directory);
    if (!directory.empty()) {
        std::string native = platform::NativePath(directory);
        if (!platform::IsDirectory(native))
            platform::MakeDirectories(native); // failures show when the file is opened
    }
    // The name is looked at, never opened: a FIFO there would block the job thread for good. A
    // name that appears between this test and the exclusive create (another writer) is moved
    // aside as well: a file is never overwritten.
    const std::string native = platform::NativePath(currentLogFile);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::NameKind kind = platform::KindOfName(native);
        if (kind == platform::NameKind::Other) {
            TraceData("\n\tError: Not a regular file:\n\t       '%s'", currentLogFile.c_str());
            openFailReason = "not a regular file";
            break;
        }
        if (kind == platform::NameKind::File) {
            // The system's words for an ordinary move-aside, told to the journal as a notice
            // once the file is moved.
            TraceDataOnly("\n\tError: File exists:\n\t       '%s'", currentLogFile.c_str());
            bool result;
            if (CloseLogFile()) {
                result = RenameExistingLogFile();
            } else {
                TraceData("\n\tError: Not able to close old datagram log file:\n\t       '%s'",
                          currentLogFile.c_str());
                result = false;
            }
            if (!result) {
                openFailReason = "the existing file could not be moved aside";
                return false;
            }
        }
        if (OpenStream(currentLogFile, true)) {
            TraceData("\n\tOpened datagram log file:\n\t%s", currentLogFile.c_str());
            // Noted by its identity; its durable length follows each sync.
            record->Opened(native, logStream->Descriptor());
            // A new file's faults are its own: its first error is told, not only counted with
            // those of the file before (the names differ in digits alone).
            EndSeverePeriod();
            syncer->Follow(logStream->Descriptor(), native);
            // A hash that falls behind by half the queue gives the file's checksum up: the
            // queue's other half keeps the datagrams.
            if (!StartChecksum(logDigest, native, checksumFile,
                               datagramPool ? datagramPool->LimitBytes() / 2 : 0))
                TraceData("\n\tERROR: No SHA-256 for datagram log file:\n\t       %s.",
                          currentLogFile.c_str());
            std::lock_guard<std::mutex> guard(statusLock);
            statusFile = platform::NativePath(currentLogFile);
            return true;
        }
        openFailReason = Reason(errno);
        if (errno != EEXIST)
            break;
    }
    // The journal hears of it once, with the reason, from JobNoLogFile, which every failed
    // open leads to.
    TraceDataOnly("\n\tError: Not able to open file:\n\t       '%s'\n\t       %s",
                  currentLogFile.c_str(), openFailReason.c_str());
    return false;
}

bool CDAXControl::RenameExistingLogFile() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    bool clock = now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr;
    std::string newName = MovedAsideName(currentLogFile, clock ? &local : nullptr);
    std::string from = platform::NativePath(currentLogFile);
    // A file of ours (its checksum file names it) is owed one under its new name until that is
    // written: noted before the move is synced, so that a cut in between leaves it to the next
    // start.
    std::string ourHex, named;
    const bool ours = platform::ReadSidecar(from, ourHex, named) == 0 &&
                      named == from.substr(from.find_last_of('/') + 1);
    // A name whose checksum file is taken is taken too: the checksum moves with the file.
    auto moveTo = [&from](const std::string& to) {
        const std::string native = platform::NativePath(to);
        return platform::Exists(platform::SidecarPath(native))
                   ? EEXIST
                   : platform::MoveFileNoReplace(from, native);
    };
    int err = moveTo(newName);
    // The suffix has one-second resolution: an earlier moved-aside file keeps its name.
    std::string candidate = newName;
    for (int n = 1; err == EEXIST && n < 10000; ++n) {
        candidate = NumberedName(newName, n);
        err = moveTo(candidate);
    }
    if (err != 0) {
        TraceData("\n\tERROR: %i. Could not rename existing datagram log file:\n\t       %s "
                  "to\n\t       %s.",
                  err, currentLogFile.c_str(), candidate.c_str());
        return false;
    }
    TraceData("\n\tRenamed existing datagram log file:\n\t       %s to\n\t       %s.",
              currentLogFile.c_str(), candidate.c_str());
    const std::string to = platform::NativePath(candidate);
    Journal("Moved existing datagram log file " + from + " aside to " + to + ".");
    record->Moved(from, to);
    // A cut may keep the file's rename without its checksum file's (another directory sync in
    // between): noted first, for the next start to mend.
    if (ours)
        record->MovingAside(from, to, ourHex, std::chrono::seconds(1));
    err = platform::MoveSidecar(from, to);
    // The new name durable before the old one is taken again (MoveSidecar syncs it with its own).
    if (err == ENOENT || err == EINVAL)
        platform::SyncParentDirectory(to);
    if (err != 0 && err != ENOENT)
        TraceData("\n\tERROR: Not able to move the checksum file of\n\t       %s to\n\t       "
                  "%s: %s.",
                  currentLogFile.c_str(), candidate.c_str(), Reason(err).c_str());
    // Not written, and ours to write: owed, tried again at each input check.
    if (ours)
        record->MovedAside(from, to, err == 0 || err == ENOENT || err == EINVAL || err == EEXIST);
    return true;
}

void CDAXControl::WriteDatagram(Signal& signal) {
    if (!signal.m_data || signal.m_dataLength <= 0)
        return;
    if (!logStream->IsWritable()) {
        writeFailReason = "no file open";
        ++writeLosses;
        TraceData("\n\tERROR: Datagram log file not open:\n\t       %s.", currentLogFile.c_str());
        return;
    }
    if (const int err =
            logStream->Append(signal.m_data, static_cast<std::size_t>(signal.m_dataLength))) {
        writeFailReason = Reason(err);
        ++writeLosses;
        TraceDataDetail(writeFailReason, "\n\tERROR: Writing to datagram log file:\n\t       %s.",
                        currentLogFile.c_str());
        return;
    }
    syncer->Wrote(logStream->Length());
    CountWritten(static_cast<uint64_t>(signal.m_dataLength));
    std::string gapLine;
    if (recordingGap.Written(wallClockMs(), gapLine)) {
        TraceData("\n\t%s", gapLine.c_str()); // a warning: the journal has it whatever the mask
        WriteMetricsSoon();
    }
    // The removal check is a system call: it is made once for the datagrams of a batch, which
    // are kept until then, so that whatever went into a removed file can be written again.
    unchecked.push_back({signal.m_data, signal.m_dataLength, signal.m_dataOwner});
    signal.m_data = nullptr;
    signal.m_dataLength = 0;
    signal.m_dataOwner = nullptr;
    if (unchecked.size() >= daxcontrol::kRemovalCheckRecords)
        CheckWrittenRecords();
}

void CDAXControl::CheckWrittenRecords() {
    if (unchecked.empty())
        return;
    if (logStream->IsUnlinked())
        ReplaceRemovedLogFile();
    ReleaseWritten(unchecked);
}

// Whatever went into a file without a name is lost with it: a new file of the same name (and
// directory) takes the datagrams written since the last check, and the ones after them.
void CDAXControl::ReplaceRemovedLogFile() {
    std::vector<SWrittenRecord> records;
    records.swap(unchecked); // closing checks again: the file about to be closed is known gone
    TraceData("\n\tERROR: Datagram log file was removed:\n\t       %s.", currentLogFile.c_str());
    CloseLogFile();
    const bool open = OpenLogFile();
    if (!open)
        Post(sig::ERROR_NO_LOGFILE);  // logging cannot go on under this name: that path reports it
    std::vector<SWrittenRecord> lost; // never in the new file, so never in its checksum
    auto written = records.begin();
    for (const SWrittenRecord& record : records) {
        const int err =
            open ? logStream->Append(record.data, static_cast<std::size_t>(record.length)) : ENOENT;
        if (err != 0) {
            writeFailReason = open ? Reason(err) : "no file open: " + openFailReason;
            ++writeLosses;
            TraceDataDetail(writeFailReason,
                            "\n\tERROR: Writing to datagram log file:\n\t       %s.",
                            currentLogFile.c_str());
            lost.push_back(record);
        } else {
            syncer->Wrote(logStream->Length());
            *written++ = record;
        }
    }
    records.erase(written, records.end());
    ReturnWritten(lost);
    ReleaseWritten(records);
}

// Written records leave through the checksum, which hashes them off this thread.
void CDAXControl::ReleaseWritten(std::vector<SWrittenRecord>& records) {
    if (!logDigest) {
        ReturnWritten(records);
        return;
    }
    const bool gaveUp = logDigest->GaveUp();
    logDigest->Take(records);
    if (!gaveUp && logDigest->GaveUp())
        TraceData("\n\tWARNING: SHA-256 of datagram log file given up:\n\t         %s: the hash "
                  "fell behind by half the queue limit; the file gets no checksum file, its "
                  "datagrams are kept.",
                  currentLogFile.c_str());
}

void CDAXControl::CountWritten(uint64_t bytes) {
    // Only the job thread writes them: no locked add per datagram.
    datagramsWritten.store(datagramsWritten.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    bytesWritten.store(bytesWritten.load(std::memory_order_relaxed) + bytes,
                       std::memory_order_relaxed);
}

// Every close of a log file comes here: its checksum file is written here and nowhere else.
bool CDAXControl::CloseLogFile() {
    CheckWrittenRecords();
    const bool written = logStream->IsWritable();
    // A file without a name (removed, or its directory) gets no checksum file: the name it would
    // describe belongs to its replacement. Nor does one moved away while open (an archiving job):
    // its checksum file would name a file that is not there.
    const bool named = written && !logStream->IsUnlinked();
    const bool inPlace = named && logStream->HoldsItsName();
    const std::string native = platform::NativePath(currentLogFile);
    const std::string digest = logDigest ? logDigest->Finish() : std::string();
    const uint64_t bytes = logStream->Length();
    const uint64_t records = syncer->WrittenRecords();
    const int closeError = logStream->IsOpen() ? logStream->Close() : 0;
    syncer->Drop();
    if (closeError != 0) {
        TraceData("\n\tWARNING: Not able to close datagram log file:\n\t         %s.",
                  currentLogFile.c_str());
        // Not known whole on the disk: sealed from what was known durable.
        if (written)
            record->Closed(bytes, records, false, "", false);
        return false;
    }
    TraceData("\n\t Closed datagram log file:\n\t %s.", currentLogFile.c_str());
    if (written)
        ++filesClosed;
    if (named && !inPlace)
        TraceData("\n\tWARNING: Datagram log file was moved away while open:\n\t         %s: no "
                  "checksum file is written under that name; the file's SHA-256 is %s.",
                  currentLogFile.c_str(), digest.empty() ? "not known" : digest.c_str());
    bool owed = false; // closed whole, its checksum file still to be written
    if (named && checksumFile) {
        // For the metrics: a file that did not get its checksum file when it was closed.
        bool failed = !inPlace || digest.empty();
        if (inPlace && digest.empty())
            TraceData("\n\tERROR: No checksum file for datagram log file:\n\t       %s: its "
                      "SHA-256 was not kept.",
                      currentLogFile.c_str());
        else if (inPlace)
            owed = failed = !WriteSidecarOrKeep(native, digest);
        if (failed)
            ++checksumFailures;
    }
    if (written)
        record->Closed(bytes, records, true, digest, owed);
    RetrySidecars();
    return true;
}
