// Makes the file being written durable by time, on a thread of its own: the new file's name at
// once (its directory synced), its data at most one period after it was written. The writer
// never waits for a sync: the syncer works on a duplicate of the writer's descriptor, which it
// alone closes, so the writer may close or replace its file while a slow sync is under way
// (fdatasync and write on one file may run at the same time).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class PeriodicSync {
  public:
    using Clock = std::chrono::steady_clock;

    // period 0: the data is left to the writer's sync at close; the directory is synced all the
    // same.
    explicit PeriodicSync(std::chrono::milliseconds period);
    ~PeriodicSync();
    PeriodicSync(const PeriodicSync&) = delete;
    PeriodicSync& operator=(const PeriodicSync&) = delete;

    void SetPeriod(std::chrono::milliseconds period);

    // Follows the file just created at nativePath (fd stays the writer's): its directory is
    // synced at once, its data from now on. 0 or the errno of dup.
    int Follow(int fd, const std::string& nativePath);
    // Stops following (the writer has synced and closed, or is about to).
    void Drop();
    // The writer appended to the followed file. Only the writer calls it.
    void Wrote() {
        m_written.store(m_written.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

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

    mutable std::mutex m_mutex;         // guards everything below but m_written
    std::condition_variable m_wake;     // a new file, a drop, a new period or the end
    std::chrono::milliseconds m_period; // between data syncs, 0: none
    int m_incoming = -1;                // duplicate handed over by Follow, or -1
    std::string m_incomingPath;         // its path
    bool m_replace = false;             // Follow or Drop since the thread last looked
    bool m_stop = false;                // the destructor wants the thread to end
    SFigures m_figures;                 // what was done
    std::atomic<uint64_t> m_written{0}; // appends so far, counted by the writer
    std::thread m_thread;               // runs Run
};

} // namespace platform
