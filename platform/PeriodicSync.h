// Makes the file being written durable by time, on a thread of its own: the new file's name at
// once (its directory synced), its data at most one period after it was written. The writer
// never waits for a sync: the syncer works on a duplicate of the writer's descriptor, which it
// alone closes, so the writer may close or replace its file while a slow sync is under way
// (fdatasync and write on one file may run at the same time). After each data sync it tells
// how far the file is durable: a boundary between whole records, for the note of the recording.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class PeriodicSync {
  public:
    using Clock = std::chrono::steady_clock;
    // After a successful data sync, on the syncer's thread: the followed file (the syncer's
    // descriptor, valid during the call), its bytes and records now durable. Must not block.
    using Durable = std::function<void(int fd, uint64_t bytes, uint64_t records)>;
    // Before the followed file's name is synced, on the syncer's thread: may wait a bounded time
    // (for the note that names the file to reach the disk first).
    using Naming = std::function<void(int fd)>;

    // period 0: the data is left to the writer's sync at close; the directory is synced all the
    // same.
    explicit PeriodicSync(std::chrono::milliseconds period);
    ~PeriodicSync();
    PeriodicSync(const PeriodicSync&) = delete;
    PeriodicSync& operator=(const PeriodicSync&) = delete;

    void SetPeriod(std::chrono::milliseconds period);
    // Before the first Follow.
    void SetDurable(Durable durable) { m_durable = std::move(durable); }
    void SetNaming(Naming naming) { m_naming = std::move(naming); }

    // Follows the file just created at nativePath (fd stays the writer's): its directory is
    // synced at once, its data from now on, the first record a period after this call at the
    // latest. The writer calls it before it writes to the file. 0 or the errno of dup.
    int Follow(int fd, const std::string& nativePath);
    // Stops following (the writer has synced and closed, or is about to).
    void Drop();
    // The writer appended one record to the followed file, which is now length bytes long.
    // Only the writer calls it; no lock, no system call.
    void Wrote(uint64_t length) {
        // A sequence lock: odd while the pair changes, so the syncer reads a pair that belongs
        // together. The pair's stores release (no fence, which ThreadSanitizer cannot follow):
        // the odd count is seen by whoever sees either of them.
        const uint64_t sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        m_records.store(m_records.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        m_bytes.store(length, std::memory_order_release);
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

    // Records written to the followed file so far. Only the writer calls it.
    uint64_t WrittenRecords() const { return m_records.load(std::memory_order_relaxed); }

    // Figures for the benchmark and the trace (any thread).
    struct SFigures {
        uint64_t dataSyncs = 0;      // fdatasync calls made
        uint64_t directorySyncs = 0; // directory fsyncs made
        uint64_t failures = 0;       // syncs that failed
        int lastError = 0;           // errno of the last failure
        Clock::duration longest{};   // the longest fdatasync
    };
    SFigures Figures() const;

  private:
    void Run();
    // The writer's records and bytes of the followed file, as one pair.
    void Written(uint64_t& records, uint64_t& bytes) const;

    mutable std::mutex m_mutex;         // guards everything below but the writer's counts
    std::condition_variable m_wake;     // a new file, a drop, a new period or the end
    std::chrono::milliseconds m_period; // between data syncs, 0: none
    int m_incoming = -1;                // duplicate handed over by Follow, or -1
    std::string m_incomingPath;         // its path
    bool m_replace = false;             // Follow or Drop since the thread last looked
    bool m_stop = false;                // the destructor wants the thread to end
    SFigures m_figures;                 // what was done
    Clock::time_point m_followedAt;     // when the newest Follow was made
    Durable m_durable;                  // told after each data sync, or empty
    Naming m_naming;                    // asked before each directory sync, or empty
    std::atomic<uint64_t> m_sequence{0}; // even when m_records and m_bytes agree
    std::atomic<uint64_t> m_records{0}; // records appended to the followed file
    std::atomic<uint64_t> m_bytes{0};   // its length after the last of them
    std::thread m_thread;               // runs Run
};

} // namespace platform
