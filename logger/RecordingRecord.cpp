/*
 * Keeps the recording's note and its seals on two threads that the constructor starts, with one
 * state shared under m_mutex. Calls from the writer and the syncer change m_note under the lock
 * and call Changed, which raises m_version and wakes RunNote. RunNote copies the note, writes it
 * outside the lock and sets m_writtenVersion, which AwaitNoted, MovingAside and WaitSettled wait
 * on. Entries that need a seal or a checksum file become SSealJob copies in m_jobs; RunSeal takes
 * them earliest due first, then forgets each one or queues it again with a doubled back-off.
 */
#include "logger/RecordingRecord.h"

#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The string is built from the pointer strerror_r returns, so the text is copied out before the
// local buffer ends.
std::string Reason(int err) {
    char text[256];
    return strerror_r(err, text, sizeof text);
}

// How much lower than the logger's other threads the seal runs.
constexpr int kSealNiceIncrement = 10;

std::string Number(uint64_t n) {
    return std::to_string(n);
}

// The directory the entry's file is written in, so that a seal tells it removed from a disk not
// mounted.
void NoteParent(platform::SNoteEntry& entry) {
    // On any nonzero result the entry keeps a default SFileIdentity as its parent instead of a
    // partial one.
    if (platform::DirectoryIdentity(platform::DirectoryOf(entry.path), entry.parent) != 0)
        entry.parent = platform::SFileIdentity();
}

} // namespace

uint64_t SealReserveBytes(int32_t warningFloorMiB) {
    // Example: a floor of 100 MiB gives 100 << 20 = 104857600 bytes. Zero or a negative floor
    // means the warning is off, and kSealFloorBytes is used.
    return warningFloorMiB > 0 ? static_cast<uint64_t>(warningFloorMiB) << 20 : kSealFloorBytes;
}

// The thread members are declared last, so every field the threads read is constructed before
// either thread starts; m_threadsRunning starts at 2 to match them.
CRecordingRecord::CRecordingRecord(std::string notePath, Tell tell, Sealed sealed,
                                   SBackOff backOff)
    : m_notePath(std::move(notePath)), m_tell(std::move(tell)), m_sealed(std::move(sealed)),
      m_backOff(backOff) {
    // Each thread says when it has returned, so that Stop can wait for both with a limit.
    auto ended = [this] {
        // m_settled is the condition Stop waits on, so each thread's end is seen there.
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_threadsRunning;
        m_settled.notify_all();
    };
    m_noteThread = std::thread([this, ended] {
        RunNote();
        ended();
    });
    m_sealThread = std::thread([this, ended] {
        RunSeal();
        {
            // What the last seal changed is still to be written: the note thread ends after.
            std::lock_guard<std::mutex> guard(m_mutex);
            // RunNote ends only once m_stop and m_sealEnded are both set, so the Forget and
            // Changed of the last seal still reach the disk.
            m_sealEnded = true;
            m_noteWake.notify_all();
        }
        ended();
    });
}

CRecordingRecord::~CRecordingRecord() {
    // An unbounded Stop, so both joins below find threads that have returned.
    Stop(Clock::duration::max());
    if (m_sealThread.joinable())
        m_sealThread.join();
    if (m_noteThread.joinable())
        m_noteThread.join();
}

bool CRecordingRecord::Stop(Clock::duration wait) {
    // All three conditions are woken so that no wait in RunNote, RunSeal, AwaitNoted or
    // MovingAside outlives the stop.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stop = true;
    m_noteWake.notify_all();
    m_sealWake.notify_all();
    m_settled.notify_all();
    const auto ended = [this] { return m_threadsRunning == 0; };
    // The maximum duration is given an untimed wait, since wait_for would add it to the current
    // time.
    if (wait == Clock::duration::max())
        m_settled.wait(lock, ended);
    else if (!m_settled.wait_for(lock, wait, ended)) {
        // After a timeout Say and the Sealed callback no longer call the owner, whose threads may
        // still be stuck.
        m_abandoned = true;
        return false;
    }
    return true;
}

void CRecordingRecord::Say(const std::string& line) const {
    if (!m_abandoned)
        m_tell(line);
}

void CRecordingRecord::SetChecksum(bool wanted) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_withSidecar = wanted;
}

void CRecordingRecord::SetReserve(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_reserve = bytes;
}

void CRecordingRecord::SealInterrupted() {
    platform::SRecordingNote found;
    const int err = platform::ReadRecordingNote(m_notePath, found);
    // ENOENT means there is no note at all and is passed over silently; EINVAL is a note that is
    // not whole.
    if (err == EINVAL)
        Say("\n\tWARNING: The note of the recording is not whole and is not used:\n\t         " +
               m_notePath + ".");
    else if (err != 0 && err != ENOENT)
        Say("\n\tWARNING: Not able to read the note of the recording:\n\t         " +
               m_notePath + ": " + Reason(err) + ".");
    if (err != 0)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Parameters from the old note are taken only when SetParameters has not set any yet.
    if (m_note.parameters.empty())
        m_note.parameters = found.parameters;
    // Add gives each found entry a fresh key of this run, and a copy is queued for the seal
    // thread.
    for (platform::SNoteEntry& entry : found.files) {
        Add(entry);
        QueueSeal(entry);
    }
    Changed();
}

void CRecordingRecord::Opened(const std::string& nativePath, int fd) {
    platform::SNoteEntry entry;
    entry.path = nativePath;
    // Returns before taking the lock: a file without an identity never joins the note or m_open.
    if (platform::IdentityOf(fd, entry.identity) != 0)
        return; // no identity, no entry: a seal could not tell it from another file
    entry.durableKnown = true; // empty: its first byte begins a datagram
    NoteParent(entry);
    std::lock_guard<std::mutex> guard(m_mutex);
    Add(entry);
    // Add wrote the new key back into entry, and Closed and Moved find the entry through this map.
    m_open[nativePath] = entry.key;
    Changed();
}

void CRecordingRecord::Durable(int fd, uint64_t bytes, uint64_t records) {
    platform::SFileIdentity identity;
    if (platform::IdentityOf(fd, identity) != 0)
        return;
    // Two passes under the lock. The first decides whether a head hash is wanted, the hash is read
    // without the lock, and the second looks the entry up again because Closed may have removed it
    // meanwhile.
    uint64_t headWanted = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const int open = OpenEntryOf(identity);
        if (open < 0)
            return; // closed meanwhile
        const platform::SNoteEntry& entry = m_note.files[open];
        // The head is the durable bytes capped at platform::kHeadBytes. Once the entry's headBytes
        // reaches the cap, no more hashes are taken.
        const uint64_t head = std::min(bytes, platform::kHeadBytes);
        if (entry.identity.headBytes < head)
            headWanted = head;
    }
    // The first bytes identify the file where its file system is mounted anew (read once per
    // sync until there are enough of them, from the page cache).
    std::string headHash;
    // A failed hash drops only the head update; the byte counts below are still taken.
    if (headWanted && platform::HeadHashOf(fd, headWanted, headHash) != 0)
        headWanted = 0;
    std::lock_guard<std::mutex> guard(m_mutex);
    const int open = OpenEntryOf(identity);
    if (open < 0)
        return;
    platform::SNoteEntry& entry = m_note.files[open];
    // durableBytes never goes down: a report no larger than the one already kept is ignored unless
    // it brings a longer head.
    if (bytes <= entry.durableBytes && !headWanted)
        return;
    if (bytes > entry.durableBytes) {
        entry.durableBytes = bytes;
        entry.durableDatagrams = records;
    }
    if (headWanted) {
        entry.identity.headBytes = headWanted;
        entry.identity.headHash = headHash;
    }
    Changed();
}

void CRecordingRecord::AwaitNoted(Clock::duration limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t noted = m_version; // Opened came before the syncer followed the file
    // The wait ends on stop, on a written version at or past the one captured, or at the limit,
    // and it reports none of these to the caller.
    m_settled.wait_for(lock, limit, [this, noted] { return m_stop || m_writtenVersion >= noted; });
}

void CRecordingRecord::Closed(const std::string& nativePath, uint64_t bytes, uint64_t records,
                              bool whole, const std::string& digest, bool owed) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto opened = m_open.find(nativePath);
    if (opened == m_open.end())
        return;
    // The path leaves m_open even when no open entry has its key any more.
    const int open = EntryOf(opened->second);
    m_open.erase(opened);
    if (open < 0)
        return;
    platform::SNoteEntry& entry = m_note.files[open];
    // The entry stays in the note and not closed; the job gets a copy and seals it from the
    // durable counts already noted.
    if (!whole) {
        // Not known whole on the disk: sealed as a cut recording, from what the note knows.
        QueueSeal(entry);
        return;
    }
    if (!owed) {
        // Whole and owing nothing: the entry is dropped by key, and the next written note no
        // longer names the file.
        Forget(entry.key);
        Changed();
        return;
    }
    entry.closed = true;
    entry.durableKnown = true;
    entry.durableBytes = bytes;
    entry.durableDatagrams = records;
    entry.digest = digest;
    Changed();
    // Marked closed first, so EntryOf no longer finds it; the job is queued with toldFirst, so its
    // first failure is not told a second time.
    QueueSeal(entry, true);
}

bool CRecordingRecord::OwedEntry(const std::string& nativePath, const std::string& digest,
                                 platform::SNoteEntry& entry) {
    entry.path = nativePath;
    // O_NOFOLLOW makes a symbolic link at the path fail the open, and O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The identity and the size come from the same descriptor, so both describe one file even if
    // the name is replaced meanwhile.
    const bool known = platform::IdentityOf(fd, entry.identity) == 0 && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known)
        return false;
    entry.closed = true;
    entry.durableKnown = true;
    entry.durableBytes = static_cast<uint64_t>(st.st_size);
    entry.durableDatagrams = 0; // not counted; the checksum file needs only the digest
    entry.digest = digest;
    NoteParent(entry);
    return true;
}

void CRecordingRecord::OweChecksum(const std::string& nativePath, const std::string& digest) {
    platform::SNoteEntry entry;
    // OwedEntry opens the file before the lock is taken, so the other callers of m_mutex never
    // wait on that I/O.
    if (!OwedEntry(nativePath, digest, entry))
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    Add(entry);
    Changed();
    QueueSeal(entry, true);
}

void CRecordingRecord::MovingAside(const std::string& fromNative, const std::string& toNative,
                                   const std::string& digest, Clock::duration limit) {
    platform::SNoteEntry entry;
    if (!OwedEntry(toNative, digest, entry))
        return;
    // staleFrom marks the entry so that MovedAside can find it, and so that RunSeal removes the
    // checksum file left under the old name.
    entry.staleFrom = fromNative;
    std::unique_lock<std::mutex> lock(m_mutex);
    Add(entry);
    Changed();
    // The version captured includes this entry, so the wait covers the note that names it.
    const uint64_t noted = m_version;
    m_settled.wait_for(lock, limit, [this, noted] { return m_stop || m_writtenVersion >= noted; });
}

void CRecordingRecord::MovedAside(const std::string& fromNative, const std::string& toNative,
                                  bool moved) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto& files = m_note.files;
    // Only the first closed entry with both names is matched.
    const auto entry = std::find_if(files.begin(), files.end(), [&](const platform::SNoteEntry& e) {
        return e.closed && e.path == toNative && e.staleFrom == fromNative;
    });
    if (entry == files.end())
        return;
    // On success the entry is erased directly; otherwise it is sealed like any owed checksum file,
    // and the stale one is removed afterwards.
    if (moved)
        files.erase(entry);
    else
        QueueSeal(*entry, true);
    Changed();
}

void CRecordingRecord::Moved(const std::string& fromNative, const std::string& toNative) {
    std::lock_guard<std::mutex> guard(m_mutex);
    bool changed = false;
    // Every entry under the old name is renamed, whether it is open or closed.
    for (platform::SNoteEntry& entry : m_note.files)
        if (entry.path == fromNative) {
            entry.path = toNative;
            changed = true;
        }
    if (const auto open = m_open.find(fromNative); open != m_open.end()) {
        const uint64_t key = open->second;
        m_open.erase(open);
        m_open[toNative] = key;
    }
    // A seal under way finds the file by its identity; the next attempt starts from the name.
    for (SSealJob& job : m_jobs)
        if (job.entry.path == fromNative)
            job.entry.path = toNative;
    // Only note entries bump the version: m_open and the jobs are not written to the note.
    if (changed)
        Changed();
}

void CRecordingRecord::SetParameters(std::vector<std::pair<std::string, std::string>> parameters) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_note.parameters = std::move(parameters);
    Changed();
}

void CRecordingRecord::RetryNow() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const Clock::time_point now = Clock::now();
        for (SSealJob& job : m_jobs)
            if (job.entry.closed) // a checksum file owed; a seal keeps its back-off
                job.due = std::min(job.due, now);
    }
    // Notified after the lock is released; RunSeal reads the new due times when it wakes.
    m_sealWake.notify_all();
}

std::vector<CRecordingRecord::SSealedReport> CRecordingRecord::TakeSealed() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<SSealedReport> reports;
    // The swap leaves m_reports empty, so each report is handed out once.
    reports.swap(m_reports);
    return reports;
}

bool CRecordingRecord::WaitSettled(Clock::duration timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_settled.wait_for(lock, timeout, [this] {
        // Settled means the disk holds the newest note, no job is queued, and none is running
        // outside the lock.
        return m_writtenVersion == m_version && m_jobs.empty() && !m_sealing;
    });
}

platform::SRecordingNote CRecordingRecord::Note() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_note;
}

void CRecordingRecord::Changed() {
    // The version counts changes only; RunNote compares it with m_writtenVersion and always writes
    // the whole latest note.
    ++m_version;
    m_noteWake.notify_all();
}

int CRecordingRecord::EntryOf(uint64_t key) const {
    // A linear search that skips closed entries, so a key only finds an entry that is still open.
    for (std::size_t i = 0; i < m_note.files.size(); ++i)
        if (!m_note.files[i].closed && m_note.files[i].key == key)
            return static_cast<int>(i);
    return -1;
}

int CRecordingRecord::OpenEntryOf(const platform::SFileIdentity& identity) const {
    for (const auto& open : m_open) {
        const int i = EntryOf(open.second);
        // Entries are compared by inode through SameInode, so a descriptor still finds its file
        // after the file is renamed.
        if (i >= 0 && platform::SameInode(m_note.files[i].identity, identity))
            return i;
    }
    return -1;
}

void CRecordingRecord::Forget(uint64_t key) {
    auto& files = m_note.files;
    // Keys are unique within a run, so this removes one entry even when another has the same
    // identity.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [key](const platform::SNoteEntry& entry) {
                                   return entry.key == key;
                               }),
                files.end());
}

void CRecordingRecord::Add(platform::SNoteEntry& entry) {
    // The first key is 1. The key is written into the caller's entry before the copy is stored,
    // which is how Opened learns it.
    entry.key = ++m_lastKey;
    m_note.files.push_back(entry);
}

void CRecordingRecord::QueueSeal(const platform::SNoteEntry& entry, bool toldFirst) {
    SSealJob job;
    job.toldFirst = toldFirst;
    job.entry = entry;
    job.due = Clock::now();
    job.backOff = m_backOff.first;
    // SealRecording is given m_stop so that a seal can stop at its next read once Stop is called.
    job.progress.cancel = &m_stop;
    m_jobs.push_back(std::move(job));
    m_sealWake.notify_all();
}

// The note is written whole with the newest state; a failure is told once and tried again
// with back-off until it is written, which is told too.
void CRecordingRecord::RunNote() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Clock::duration backOff = m_backOff.first;
    int failed = 0; // errno of the failure last told, 0: none
    for (;;) {
        m_noteWake.wait(lock, [this] {
            // Wakes for a new version, or to end once both the stop and the seal thread's end are
            // seen.
            return (m_stop && m_sealEnded) || m_version != m_writtenVersion;
        });
        if (m_version == m_writtenVersion)
            return; // stopped, the seal too, nothing left to write
        const uint64_t version = m_version;
        // A copy, so the slow write runs without the lock and later changes only raise m_version.
        const platform::SRecordingNote note = m_note;
        lock.unlock();
        const int err = platform::WriteRecordingNote(m_notePath, note);
        if (err == 0 && failed != 0)
            Say("\n\tThe note of the recording is written again:\n\t " + m_notePath + ".");
        // Each distinct errno is told once; a repeat of the same failure stays silent.
        if (err != 0 && err != failed)
            Say("\n\tWARNING: Not able to write the note of the recording:\n\t         " +
                   m_notePath + ": " + Reason(err) +
                   ". It is tried again until it is written; until then a recording cut by a "
                   "power failure may not be sealed at the next start.");
        lock.lock();
        if (err == 0) {
            failed = 0;
            backOff = m_backOff.first;
            m_writtenVersion = version;
            m_settled.notify_all();
            continue;
        }
        failed = err;
        if (m_stop)
            return;
        // Only a stop cuts this wait short; a change during it waits for the back-off. With the
        // defaults the waits are 1, 2, 4, 8, 16, 32, then 60 seconds each.
        m_noteWake.wait_for(lock, backOff, [this] { return bool(m_stop); });
        backOff = std::min(backOff * 2, m_backOff.longest);
        // On a stop with a change still unwritten, the loop makes one more attempt.
        if (m_stop && m_version == m_writtenVersion)
            return;
    }
}

void CRecordingRecord::RunSeal() {
    // A seal reads whole files: it yields the cores to the threads that keep up with the stream.
    platform::LowerThisThreadPriority(kSealNiceIncrement);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_jobs.empty()) {
            m_sealWake.wait(lock);
            continue;
        }
        auto next = std::min_element(m_jobs.begin(), m_jobs.end(),
                                     [](const SSealJob& a, const SSealJob& b) {
                                         return a.due < b.due;
                                     });
        // A job that is not due yet waits; a newly queued job wakes the wait through m_sealWake.
        if (next->due > Clock::now()) {
            // A copy: a seal queued during the wait may move the jobs, and the wait reads its
            // deadline again as it wakes.
            const Clock::time_point due = next->due;
            m_sealWake.wait_until(lock, due);
            continue;
        }
        // The job leaves m_jobs before the lock is dropped, so Moved and RetryNow change only
        // queued copies, never the one being sealed.
        SSealJob job = std::move(*next);
        m_jobs.erase(next);
        m_sealing = true;
        // Snapshots taken under the lock; changes made by SetChecksum or SetReserve apply from the
        // next job on.
        const bool withSidecar = m_withSidecar;
        const uint64_t reserve = m_reserve;
        lock.unlock();
        // Waiting for room: tried only once there is some, the file not even opened till then.
        const bool room = HasRoom(job, reserve);
        platform::SSealResult result;
        if (room)
            result = platform::SealRecording(job.entry, withSidecar, job.progress, reserve);
        // A stop or a lack of room counts as not finished, and so does an unknown seal result.
        bool finished = m_stop || !room ? false : Finish(job, result);
        if (finished && !job.entry.staleFrom.empty()) {
            // Moved aside by a rename the cut kept without its checksum file's.
            const int err = platform::RemoveStaleSidecar(job.entry.staleFrom, &m_stop);
            const std::string reason = err ? Reason(err) : "";
            if (err && !m_stop && reason != job.told)
                m_tell("\n\tWARNING: Not able to remove the stale checksum file of\n\t         " +
                       job.entry.staleFrom + ": " + reason + ". It is tried again later.");
            job.told = reason;
            // The stale checksum file must be removed as well. Otherwise the job is queued again,
            // and told names the failure, so it is told once.
            finished = err == 0;
        }
        bool report = false;
        lock.lock();
        if (finished) {
            Forget(job.entry.key);
            Changed();
            // The callback runs whenever reports are still untaken after a finished job, not only
            // for this job's report.
            report = !m_reports.empty();
        } else if (!m_stop) {
            // Example with the defaults: failures are retried after 1 s, then 2 s, 4 s, and so on,
            // up to 60 s.
            job.due = Clock::now() + job.backOff;
            job.backOff = std::min(job.backOff * 2, m_backOff.longest);
            job.progress.cancel = &m_stop;
            m_jobs.push_back(std::move(job));
        }
        if (report && m_sealed && !m_abandoned) {
            lock.unlock();
            // Called without the lock, so the callback can call TakeSealed.
            m_sealed();
            lock.lock();
        }
        m_sealing = false; // settled only once the report is announced
        m_settled.notify_all();
    }
}

bool CRecordingRecord::Finish(SSealJob& job, const platform::SSealResult& result) {
    const platform::SNoteEntry& entry = job.entry;
    const std::string& file = result.path;
    switch (result.outcome) {
    case platform::ESeal::Settled:
        return true; // closed whole; only the note's removal did not reach the disk
    case platform::ESeal::Sealed:
        // A closed entry was only owed its checksum file; a file that was not closed was cut, and
        // its seal is reported.
        if (entry.closed) {
            if (result.sidecarWritten)
                Say("\n\tChecksum file written now for datagram log file:\n\t " + file + ".");
            return true;
        }
        Say("\n\tWARNING: Interrupted DAX recording sealed:\n\t         " + file + ": " +
               Number(result.datagrams) + " whole datagrams (" + Number(result.bytes) +
               " bytes) kept, " + Number(result.cutBytes) + " bytes of a torn end cut off" +
               (result.cutPath.empty() ? "" : " into " + result.cutPath) + ".");
        {
            // Finish runs without the lock, so the report is added under it.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_reports.push_back({file, result.datagrams, result.cutBytes});
        }
        return true;
    case platform::ESeal::Kept:
        Say("\n\tWARNING: " +
               std::string(entry.closed ? "Datagram log file is left without its checksum file"
                                        : "Interrupted DAX recording is left as it is, not "
                                          "sealed") +
               ":\n\t         " + file + "\n\t         " + result.reason + ".");
        // Finished though nothing was sealed: the warning is told once and the job is not tried
        // again.
        return true;
    case platform::ESeal::Gone:
        if (entry.closed)
            Say("\n\tWarning: Datagram log file is gone before its checksum file could be "
                   "written:\n\t       " +
                   entry.path + ".");
        else if (result.reason.rfind("its directory", 0) == 0)
            Say("\n\tWARNING: Interrupted DAX recording is not there:\n\t         " +
                entry.path + "\n\t         " + result.reason + ".");
        else
            Say("\n\tWARNING: Interrupted DAX recording is not there:\n\t         " +
                   entry.path + ": its name never reached the disk (it was cut within a moment "
                                "of its start), or it was moved away.\n\t         " +
                   result.reason + ".");
        return true;
    case platform::ESeal::NoRoom:
        // cutBytes is kept as the room to wait for; HasRoom checks it before the file is touched
        // again.
        job.roomNeeded = result.cutBytes;
        if (result.reason != job.told) {
            job.told = result.reason;
            Say("\n\tWARNING: Interrupted DAX recording is left whole for now, not sealed:\n\t"
                "         " +
                file + "\n\t         " + result.reason +
                ".\n\t         It is sealed once there is room.");
        }
        return false;
    case platform::ESeal::Retry:
        break;
    }
    job.roomNeeded = 0;
    // The controller already told the first failure, so its reason is only recorded; later
    // failures are told when their reason changes.
    if (job.toldFirst) {
        job.toldFirst = false;
        job.told = result.reason;
    } else if (result.reason != job.told) {
        job.told = result.reason;
        if (entry.closed)
            Say("\n\tERROR: Not able to write the checksum file of datagram log file:\n\t "
                   "      " +
                   file + ": " + result.reason + ". It is tried again at each input check.");
        else
            Say("\n\tERROR: Not able to seal interrupted DAX recording:\n\t       " + file +
                   ": " + result.reason + ". It is tried again later.");
    }
    return false;
}

bool CRecordingRecord::HasRoom(const SSealJob& job, uint64_t reserve) {
    if (job.roomNeeded == 0)
        return true;
    uint64_t available = 0;
    // A file system that cannot be looked at: the attempt says why.
    return platform::AvailableBytes(platform::DirectoryOf(job.entry.path), &available, false) != 0 ||
           available >= job.roomNeeded + reserve;
}
