// The recording's durable record: the note of the log files the logger owes something (see
// platform/RecordingNote.h), the seal of the files a cut left behind, and the checksum files
// still owed. The controller tells it what happens to its files; it keeps the note on a thread
// of its own (rewritten whole, newest state only, retried until written) and seals on another
// (retried with back-off), so that neither a slow system disk nor a long seal holds up the
// thread that writes the datagrams.
#pragma once

#include "logger/recording/FileEvents.h"
#include "platform/RecordSeal.h"
#include "platform/RecordingNote.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Free bytes a seal leaves to the recording when the free-space warning is off: enough for
// minutes of a busy stream, small enough that a small disk's torn ends are still cut.
constexpr uint64_t kSealFloorBytes = uint64_t(64) << 20;

// The free bytes a seal leaves to the recording: the free-space warning's floor
// (RUNT_PARAM_DAX_MIN_FREE_MB, MiB) when it is on, else kSealFloorBytes.
uint64_t SealReserveBytes(int32_t warningFloorMiB);

class CRecordingRecord : public IFileEvents {
  public:
    using Clock = IFileEvents::Clock;
    // A trace line ("\n\t..."), from any of its threads.
    using Tell = std::function<void(const std::string& line)>;
    // A seal of an interrupted recording is done: TakeSealed has its report (seal thread).
    using Sealed = std::function<void()>;

    // What the operator is told of one interrupted recording sealed (message 1463).
    struct SSealedReport {
        std::string file;       // native path
        uint64_t datagrams = 0; // whole datagrams kept
        uint64_t cutBytes = 0;  // bytes moved to the torn file
    };

    // Back-off of the retries: the first after first, doubling up to longest.
    struct SBackOff {
        Clock::duration first;
        Clock::duration longest;
    };

    CRecordingRecord(std::string notePath, Tell tell, Sealed sealed,
                     SBackOff backOff = {std::chrono::seconds(1), std::chrono::seconds(60)});
    // Stops both threads: a seal under way stops at its next read, the note is written once
    // more if it changed. Joins them unless Stop found one stuck.
    ~CRecordingRecord();
    // The end, waiting at most wait for both threads; false when one is stuck (in a frozen
    // disk): the object must then be left alive, and its threads tell nothing any more.
    bool Stop(Clock::duration wait);
    CRecordingRecord(const CRecordingRecord&) = delete;
    CRecordingRecord& operator=(const CRecordingRecord&) = delete;

    const std::string& NotePath() const { return m_notePath; }
    // Whether sealed files get their checksum file (RUNT_PARAM_DAX_CHECKSUM).
    void SetChecksum(bool wanted);
    // The free bytes a seal leaves to the recording: a torn end is copied only when they stay
    // free beside it.
    void SetReserve(uint64_t bytes);

    // At start: the files the note names are sealed, or given their checksum file, on the seal
    // thread; returns at once.
    void SealInterrupted();

    // The writer created a file (fd its descriptor), before writing to it.
    void Opened(const std::string& nativePath, int fd) override;
    // The syncer made bytes (records datagrams) of the open file fd durable. Never blocks.
    void Durable(int fd, uint64_t bytes, uint64_t records) override;
    // The syncer is about to make the open file's name durable: waits up to limit for the note
    // that names it to be written first, so that a file whose name survives a cut is noted.
    void AwaitNoted(Clock::duration limit) override;
    // The writer closed the file it opened under nativePath, bytes and records long. whole: closed and synced; digest:
    // its SHA-256, empty when not known; owed: its checksum file is still to be written.
    void Closed(const std::string& nativePath, uint64_t bytes, uint64_t records, bool whole,
                const std::string& digest, bool owed) override;
    // A closed file whose checksum file could not be written (moved aside on a full disk) is
    // owed one with this digest.
    void OweChecksum(const std::string& nativePath, const std::string& digest);
    // A file of ours (its checksum file names it, digest) was just renamed from fromNative to
    // toNative and its checksum file is to follow: until that is settled, the note holds that
    // toNative is owed its checksum file and that one left under fromNative is stale. Waits up
    // to limit for the note to be written, so that a cut between the two renames leaves both to
    // the next start.
    void MovingAside(const std::string& fromNative, const std::string& toNative,
                     const std::string& digest, Clock::duration limit) override;
    // The checksum file followed it and the directory is synced (moved), or it did not: then
    // the file stays owed its checksum file, tried again at each input check.
    void MovedAside(const std::string& fromNative, const std::string& toNative,
                    bool moved) override;
    // A file of the note was moved (aside) to another name.
    void Moved(const std::string& fromNative, const std::string& toNative) override;

    // The recording's own records, kept in the note before its files (replaced whole).
    void SetParameters(std::vector<std::pair<std::string, std::string>> parameters);

    // Checksum files owed that wait for their back-off are tried now.
    void RetryNow() override;
    // The reports of interrupted recordings sealed since the last call.
    std::vector<SSealedReport> TakeSealed();

    // For tests: waits until the note on disk holds the newest state and no seal is pending, or
    // until the time is up; true when it is so.
    bool WaitSettled(Clock::duration timeout);
    // For tests: the state the note is to hold.
    platform::SRecordingNote Note() const;

  private:
    struct SSealJob {
        platform::SNoteEntry entry;       // what the note says of the file
        platform::SSealProgress progress; // what earlier attempts did
        Clock::time_point due;            // when it is tried next
        Clock::duration backOff{};        // the wait after the next failure
        std::string told;                 // the failure last told, so each is told once
        bool toldFirst = false;           // the first failure was told by the controller
        uint64_t roomNeeded = 0;          // free bytes its torn end waits for, besides the
                                          // reserve; 0: it waits for none
    };

    void RunNote();
    void RunSeal();
    // With m_mutex held: the note has changed.
    void Changed();
    // With m_mutex held: the index of the entry of that key that is not closed, or -1.
    int EntryOf(uint64_t key) const;
    // With m_mutex held: the index of the open file's entry that has identity's inode, or -1.
    int OpenEntryOf(const platform::SFileIdentity& identity) const;
    // A closed file's entry, owed its checksum file with digest; false when it is not there.
    static bool OwedEntry(const std::string& nativePath, const std::string& digest,
                          platform::SNoteEntry& entry);
    // With m_mutex held: the entry leaves the note (only that one: another entry may have its
    // identity).
    void Forget(uint64_t key);
    // With m_mutex held: the entry gets the run's own name for it and joins the note.
    void Add(platform::SNoteEntry& entry);
    // Queues a seal of the entry, with m_mutex held; toldFirst: the caller has told why it is
    // owed, so a first failure is not told again.
    void QueueSeal(const platform::SNoteEntry& entry, bool toldFirst = false);
    // A trace line, unless the record was abandoned by Stop.
    void Say(const std::string& line) const;
    // Tells one attempt's outcome; true when the job is finished.
    bool Finish(SSealJob& job, const platform::SSealResult& result);
    // Whether a job waiting for room finds it now, reserve kept (a look at the free space,
    // nothing read).
    static bool HasRoom(const SSealJob& job, uint64_t reserve);

    const std::string m_notePath;        // where the note is kept
    const Tell m_tell;                   // trace lines
    const Sealed m_sealed;               // a report waits
    const SBackOff m_backOff;            // retry timing
    mutable std::mutex m_mutex;          // guards everything below
    std::condition_variable m_noteWake;  // the note changed, or the end
    std::condition_variable m_sealWake;  // a seal is queued or due, or the end
    std::condition_variable m_settled;   // the note was written, or a seal finished
    platform::SRecordingNote m_note;     // the state the note is to hold
    uint64_t m_version = 0;              // changes of m_note
    uint64_t m_writtenVersion = 0;       // the change the note on disk holds
    bool m_withSidecar = true;           // sealed files get their checksum file
    uint64_t m_reserve = 0;              // free bytes a seal leaves to the recording
    uint64_t m_lastKey = 0;              // the last entry's own name
    std::map<std::string, uint64_t> m_open; // the open files' paths, their entries' own names
    std::vector<SSealJob> m_jobs;        // seals waiting or under way
    bool m_sealing = false;              // the seal thread works on a job outside the lock
    std::vector<SSealedReport> m_reports; // not taken yet
    std::atomic<bool> m_stop{false};     // the destructor wants the threads to end
    std::atomic<bool> m_abandoned{false}; // Stop gave up on a thread: it calls its owner no more
    int m_threadsRunning = 2;            // RunNote and RunSeal not yet returned
    bool m_sealEnded = false;            // RunSeal returned: nothing changes the note after it
    std::thread m_noteThread;            // runs RunNote
    std::thread m_sealThread;            // runs RunSeal
};
