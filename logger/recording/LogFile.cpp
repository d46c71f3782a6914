// The datagram log file: open with existing files moved aside, write, replace, close.
#include "logger/recording/LogFile.h"

#include "logger/DAXControlShared.h"
#include "logger/LogFileName.h"
#include "platform/ChecksumSidecar.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PeriodicSync.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The system's text for an errno value.
std::string Reason(int err) {
    char text[256];
    return strerror_r(err, text, sizeof text);
}

// A trace line's text.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    return text;
}

} // namespace

CLogFile::CLogFile(IFileEvents& events, SFileTrace trace, std::function<uint64_t()> digestLag,
                   SWriteAccount account, std::function<SDigestPlace()> digestPlace)
    : m_events(events), m_trace(std::move(trace)), m_digestLag(std::move(digestLag)),
      m_digestPlace(std::move(digestPlace)), m_account(std::move(account)) {
    m_syncer = std::make_unique<platform::PeriodicSync>(std::chrono::milliseconds(0));
    m_syncer->SetDurable(
        [this](int fd, uint64_t bytes, uint64_t records) { m_events.Durable(fd, bytes, records); });
    // Bounded: a frozen system disk delays the name's sync, never the datagrams.
    m_syncer->SetNaming([this](int) { m_events.AwaitNoted(std::chrono::seconds(1)); });
    m_unchecked.reserve(daxcontrol::kRemovalCheckRecords);
}

CLogFile::~CLogFile() = default;

void CLogFile::SetSyncPeriod(std::chrono::seconds period) {
    m_syncer->SetPeriod(period);
}

bool CLogFile::StartDigest(const std::string& native) {
    // A checksum file already under the new file's name describes some other file.
    const std::string sidecar = platform::SidecarPath(native);
    if (platform::KindOfName(sidecar) == platform::NameKind::File)
        platform::RemoveFile(sidecar);
    if (!m_checksum)
        return true;
    if (!m_digest)
        m_digest = std::make_unique<CWrittenDigest>(
            m_digestLag ? m_digestLag() : 0, m_digestPlace ? m_digestPlace() : SDigestPlace{});
    return m_digest->Start();
}

bool CLogFile::Create(const std::string& path) {
    if (m_stream.IsOpen())
        return false;
    const int err = m_stream.CreateExclusive(platform::NativePath(path));
    errno = err;
    return err == 0;
}

bool CLogFile::Open(const std::string& path, SSinkReport& report) {
    m_path = path;
    std::string directory = DirectoryPart(m_path);
    if (!directory.empty()) {
        std::string native = platform::NativePath(directory);
        if (!platform::IsDirectory(native))
            platform::MakeDirectories(native); // failures show when the file is opened
    }
    // The name is looked at, never opened: a FIFO there would block the job thread for good. A
    // name that appears between this test and the exclusive create (another writer) is moved
    // aside as well: a file is never overwritten.
    const std::string native = platform::NativePath(m_path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::NameKind kind = platform::KindOfName(native);
        if (kind == platform::NameKind::Other) {
            m_trace.data(Format("\n\tError: Not a regular file:\n\t       '%s'", m_path.c_str()));
            m_openFailure = "not a regular file";
            break;
        }
        if (kind == platform::NameKind::File) {
            // The system's words for an ordinary move-aside, told to the journal as a notice
            // once the file is moved.
            m_trace.dataOnly(Format("\n\tError: File exists:\n\t       '%s'", m_path.c_str()));
            bool result;
            if (Close(report)) {
                result = MoveAside();
            } else {
                m_trace.data(
                    Format("\n\tError: Not able to close old datagram log file:\n\t       '%s'",
                           m_path.c_str()));
                result = false;
            }
            if (!result) {
                m_openFailure = "the existing file could not be moved aside";
                return false;
            }
        }
        if (Create(m_path)) {
            m_trace.data(Format("\n\tOpened datagram log file:\n\t%s", m_path.c_str()));
            // Noted by its identity; its durable length follows each sync.
            m_events.Opened(native, m_stream.Descriptor());
            // Inode 0 when it cannot be told: no later write is then taken for this file's.
            platform::SFileIdentity identity;
            if (m_account.writingTo) {
                if (platform::IdentityOf(m_stream.Descriptor(), identity) != 0)
                    identity = platform::SFileIdentity{};
                m_account.writingTo(identity.device, identity.inode, identity.bornNs, native);
            }
            // A new file's faults are its own: its first error is told, not only counted with
            // those of the file before (the names differ in digits alone).
            m_trace.newFile();
            m_syncer->Follow(m_stream.Descriptor(), native);
            // A hash that falls behind until the queue needs its place gives the file's
            // checksum up: the datagrams are never refused for it.
            if (!StartDigest(native))
                m_trace.data(Format("\n\tERROR: No SHA-256 for datagram log file:\n\t       %s.",
                                    m_path.c_str()));
            return true;
        }
        m_openFailure = Reason(errno);
        if (errno != EEXIST)
            break;
    }
    // The journal hears of it once, with the reason, from the job every failed open leads to.
    m_trace.dataOnly(Format("\n\tError: Not able to open file:\n\t       '%s'\n\t       %s",
                            m_path.c_str(), m_openFailure.c_str()));
    return false;
}

bool CLogFile::MoveAside() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    bool clock = now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr;
    std::string newName = MovedAsideName(m_path, clock ? &local : nullptr);
    std::string from = platform::NativePath(m_path);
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
        m_trace.data(Format("\n\tERROR: %i. Could not rename existing datagram log file:\n\t"
                            "       %s to\n\t       %s.",
                            err, m_path.c_str(), candidate.c_str()));
        return false;
    }
    m_trace.data(Format("\n\tRenamed existing datagram log file:\n\t       %s to\n\t       %s.",
                        m_path.c_str(), candidate.c_str()));
    const std::string to = platform::NativePath(candidate);
    m_trace.journal("Moved existing datagram log file " + from + " aside to " + to + ".");
    m_events.Moved(from, to);
    // A cut may keep the file's rename without its checksum file's (another directory sync in
    // between): noted first, for the next start to mend.
    if (ours)
        m_events.MovingAside(from, to, ourHex, std::chrono::seconds(1));
    err = platform::MoveSidecar(from, to);
    // The new name durable before the old one is taken again (MoveSidecar syncs it with its own).
    if (err == ENOENT || err == EINVAL)
        platform::SyncParentDirectory(to);
    if (err != 0 && err != ENOENT)
        m_trace.data(Format("\n\tERROR: Not able to move the checksum file of\n\t       %s to"
                            "\n\t       %s: %s.",
                            m_path.c_str(), candidate.c_str(), Reason(err).c_str()));
    // Not written, and ours to write: owed, tried again at each input check.
    if (ours)
        m_events.MovedAside(from, to, err == 0 || err == ENOENT || err == EINVAL || err == EEXIST);
    return true;
}

IRecordingSink::EAppend CLogFile::Append(SWrittenRecord& record, SSinkReport& report) {
    if (!record.data) { // taken already (by another copy): nothing to write is no write
        m_writeFailure = "no datagram to write";
        return EAppend::Failed;
    }
    if (!m_stream.IsWritable()) {
        m_writeFailure = "no file open";
        m_trace.data(
            Format("\n\tERROR: Datagram log file not open:\n\t       %s.", m_path.c_str()));
        return EAppend::NotOpen;
    }
    // Said before it is made: a kill inside the write leaves the next process to find how much
    // of it is in the file.
    if (m_account.writing && record.streamEnd != 0)
        m_account.writing(record.streamAt, record.streamEnd, m_stream.Length());
    if (const int err = m_stream.Append(record.data, static_cast<std::size_t>(record.length))) {
        m_writeFailure = Reason(err);
        m_trace.dataDetail(m_writeFailure, Format("\n\tERROR: Writing to datagram log file:\n\t"
                                                  "       %s.",
                                                  m_path.c_str()));
        return EAppend::Failed;
    }
    m_syncer->Wrote(m_stream.Length());
    // The removal check is a system call: it is made once for the datagrams of a batch, which
    // are kept until then, so that whatever went into a removed file can be written again.
    m_unchecked.push_back(record);
    record = SWrittenRecord{nullptr, 0, nullptr};
    if (m_unchecked.size() >= daxcontrol::kRemovalCheckRecords)
        CheckWritten(report);
    return EAppend::Written;
}

void CLogFile::CheckWritten(SSinkReport& report) {
    if (m_unchecked.empty())
        return;
    if (m_stream.IsUnlinked())
        Replace(report);
    Release(m_unchecked);
}

// Whatever went into a file without a name is lost with it: a new file of the same name (and
// directory) takes the datagrams written since the last check, and the ones after them.
void CLogFile::Replace(SSinkReport& report) {
    std::vector<SWrittenRecord> records;
    records.swap(m_unchecked); // closing checks again: the file about to be closed is known gone
    m_trace.data(Format("\n\tERROR: Datagram log file was removed:\n\t       %s.", m_path.c_str()));
    Close(report);
    const bool open = Open(m_path, report);
    if (!open) // logging cannot go on under this name: the caller's failed open reports it
        report.replacementFailed = true;
    std::vector<SWrittenRecord> lost; // never in the new file, so never in its checksum
    auto written = records.begin();
    for (const SWrittenRecord& record : records) {
        const int err =
            open ? m_stream.Append(record.data, static_cast<std::size_t>(record.length)) : ENOENT;
        if (err != 0) {
            m_writeFailure = open ? Reason(err) : "no file open: " + m_openFailure;
            ++report.lost;
            report.lostReason = m_writeFailure;
            m_trace.dataDetail(m_writeFailure, Format("\n\tERROR: Writing to datagram log file:"
                                                      "\n\t       %s.",
                                                      m_path.c_str()));
            lost.push_back(record);
        } else {
            m_syncer->Wrote(m_stream.Length());
            *written++ = record;
        }
    }
    records.erase(written, records.end());
    ReturnWritten(lost);
    Release(records);
}

void CLogFile::Release(std::vector<SWrittenRecord>& records) {
    if (!m_digest) {
        ReturnWritten(records);
        return;
    }
    const bool gaveUp = m_digest->GaveUp();
    m_digest->Take(records);
    if (!gaveUp && m_digest->GaveUp())
        TellGaveUp();
}

void CLogFile::TellGaveUp() {
    m_trace.data(Format("\n\tWARNING: SHA-256 of datagram log file given up:\n\t         "
                        "%s: the hash fell so far behind that the datagram queue needed its "
                        "room; the file gets no checksum file, its datagrams are kept.",
                        m_path.c_str()));
}

bool CLogFile::WriteSidecarOrKeep(const std::string& native, const std::string& digest) {
    const int err = platform::WriteSidecar(native, digest);
    if (err == 0)
        return true;
    m_trace.data(Format("\n\tERROR: Not able to write the checksum file of datagram log file:"
                        "\n\t       %s: %s. It is tried again at each input check.",
                        native.c_str(), Reason(err).c_str()));
    return false;
}

// Every close of a log file comes here: its checksum file is written here and nowhere else.
bool CLogFile::Close(SSinkReport& report) {
    CheckWritten(report);
    const bool written = m_stream.IsWritable();
    // A file without a name (removed, or its directory) gets no checksum file: the name it would
    // describe belongs to its replacement. Nor does one moved away while open (an archiving job):
    // its checksum file would name a file that is not there.
    const bool named = written && !m_stream.IsUnlinked();
    const bool inPlace = named && m_stream.HoldsItsName();
    const std::string native = platform::NativePath(m_path);
    const bool gaveUp = m_digest && m_digest->GaveUp();
    const std::string digest = m_digest ? m_digest->Finish() : std::string();
    if (m_digest && !gaveUp && m_digest->GaveUp())
        TellGaveUp();
    const uint64_t bytes = m_stream.Length();
    const uint64_t records = m_syncer->WrittenRecords();
    const int closeError = m_stream.IsOpen() ? m_stream.Close() : 0;
    // No file open: a start after a kill knows the records left did not meet one.
    if (m_account.writingTo)
        m_account.writingTo(0, 0, 0, "");
    m_syncer->Drop();
    if (closeError != 0) {
        m_trace.data(Format("\n\tWARNING: Not able to close datagram log file:\n\t         %s.",
                            m_path.c_str()));
        // Not known whole on the disk: sealed from what was known durable.
        if (written)
            m_events.Closed(native, bytes, records, false, "", false);
        return false;
    }
    m_trace.data(Format("\n\t Closed datagram log file:\n\t %s.", m_path.c_str()));
    if (written)
        ++report.filesClosed;
    if (named && !inPlace)
        m_trace.data(Format("\n\tWARNING: Datagram log file was moved away while open:\n\t"
                            "         %s: no checksum file is written under that name; the "
                            "file's SHA-256 is %s.",
                            m_path.c_str(), digest.empty() ? "not known" : digest.c_str()));
    bool owed = false; // closed whole, its checksum file still to be written
    if (named && m_checksum) {
        // For the metrics: a file that did not get its checksum file when it was closed.
        bool failed = !inPlace || digest.empty();
        if (inPlace && digest.empty())
            m_trace.data(Format("\n\tERROR: No checksum file for datagram log file:\n\t       "
                                "%s: its SHA-256 was not kept.",
                                m_path.c_str()));
        else if (inPlace)
            owed = failed = !WriteSidecarOrKeep(native, digest);
        if (failed)
            ++report.checksumFailures;
    }
    if (written)
        m_events.Closed(native, bytes, records, true, digest, owed);
    m_events.RetryNow();
    return true;
}

void CLogFile::RetryOwed() {
    m_events.RetryNow();
    const platform::PeriodicSync::SFigures figures = m_syncer->Figures();
    if (figures.failures == m_reportedSyncFailures)
        return;
    m_trace.data(
        Format("\n\tERROR: Not able to sync datagram log file to disk:\n\t       %s: %s "
               "(%llu times since the last check). What was written since the last "
               "sync may be lost at a power failure.",
               m_path.c_str(), Reason(figures.lastError).c_str(),
               static_cast<unsigned long long>(figures.failures - m_reportedSyncFailures)));
    m_reportedSyncFailures = figures.failures;
}

void CLogFile::Finish() {
    const platform::PeriodicSync::SFigures figures = m_syncer->Figures();
    const double longestMs = std::chrono::duration<double, std::milli>(figures.longest).count();
    m_trace.data(Format("\n\tPeriodic syncs of the open datagram log file in this run: %llu, the "
                        "longest %.1f ms; directory syncs: %llu.",
                        static_cast<unsigned long long>(figures.dataSyncs), longestMs,
                        static_cast<unsigned long long>(figures.directorySyncs)));
}
