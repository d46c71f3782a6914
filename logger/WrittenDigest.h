// The SHA-256 of the datagrams written to a log file, taken on a thread of its own so that the
// hash delays neither the receiving thread nor the writes. The written records themselves travel
// to that thread and go back to their owner (the pool) once hashed: what is hashed is exactly the
// bytes written, in the order written, without a copy, and until it is hashed a datagram's memory
// stays charged to the queue limit like any other queued datagram (a hash that falls behind fills
// the queue; it never grows memory of its own). The thread runs at the job thread's priority:
// on a machine busy with other processes it gets a share of a core like the job thread, not the
// leftovers, so that a hash that cannot get the core never fills the queue by itself.
#pragma once

#include "logger/WrittenRecord.h"
#include "platform/Sha256.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Should the hash still fall behind (the machine's cores taken by others), the file's checksum is
// given up once the records it holds reach the lag limit, rather than let it fill the queue until
// datagrams are refused: the file is then closed without a checksum file, told and counted by
// the caller, and the hash of the next file starts afresh.
class CWrittenDigest {
  public:
    // lagLimitBytes: the most bytes of records held unhashed; 0: no limit.
    explicit CWrittenDigest(uint64_t lagLimitBytes = 0) : m_lagLimit(lagLimitBytes) {}
    // Hashes and gives back whatever it still holds, then ends its thread.
    ~CWrittenDigest();
    CWrittenDigest(const CWrittenDigest&) = delete;
    CWrittenDigest& operator=(const CWrittenDigest&) = delete;

    // Starts the digest of a new file; false when the library provides no SHA-256.
    bool Start();
    // Hands on records just written, in the order written, and clears the vector (which keeps a
    // capacity). While a digest runs they are hashed on the digest's thread and given back there;
    // otherwise they are given back at once. Never waits for the hash. Gives the digest up, and
    // these and the records still queued back at once, when they would pass the lag limit.
    void Take(std::vector<SWrittenRecord>& records);
    // True once the running file's digest was given up (until the next Start).
    bool GaveUp() const { return m_gaveUp; }
    // The file's digest: waits until every record taken has been hashed, then ends the digest.
    // Lower-case hex; empty when none was running or the library failed.
    std::string Finish();

  private:
    using Batch = std::vector<SWrittenRecord>;
    static constexpr std::size_t kSpareBatches = 8;

    void Run();
    void WaitIdleLocked(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_work; // batches queued, or the end
    std::condition_variable m_idle; // everything queued is hashed and given back
    std::vector<Batch> m_queue;     // batches in the order written
    std::vector<Batch> m_spare;     // emptied batches, their capacity reused
    bool m_busy = false;            // the thread hashes batches it took off the queue
    bool m_end = false;             // the destructor runs
    bool m_running = false;         // a digest was started and not finished (caller's thread)
    bool m_gaveUp = false;          // the running digest was given up (caller's thread)
    const uint64_t m_lagLimit;      // see the constructor
    uint64_t m_held = 0;            // bytes of records taken and not yet given back
    platform::Sha256 m_sha;         // the thread's while it is busy, the caller's while idle
    std::thread m_thread;           // started by the first Start
};
