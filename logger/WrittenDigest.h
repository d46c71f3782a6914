// The SHA-256 of the datagrams written to a log file, taken on a thread of its own so that the
// hash delays neither the receiving thread nor the writes. The written records travel to that
// thread as pointers, in the order written: what is hashed is exactly the bytes written, without
// a copy. A record of the datagram ring goes back to the writer at once; its bytes are kept for
// the hash by a place of its own in the ring, which it yields: when the receiving thread needs
// the room, the hash is told to give its place up, and the file's checksum is not known. The
// writer alone holds space, so a hash that falls behind never makes the receiver refuse a
// datagram. Other records (from the heap) stay with the hash until hashed, within a lag limit.
// The thread runs at the job thread's priority: on a machine busy with other processes it gets a
// share of a core like the job thread, not the leftovers.
#pragma once

#include "ipc/DatagramRing.h"
#include "logger/WrittenRecord.h"
#include "platform/Sha256.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where the records' bytes lie: a ring and the slot the hash takes in it.
struct SDigestPlace {
    CDatagramRing* ring = nullptr; // null: every record is held until hashed
    std::size_t slot = ring::kHashSlot;
};

// Should the hash fall behind until the receiving thread needs its place in the ring, or hold
// heap records up to the lag limit, the file's checksum is given up: the file is then closed
// without a checksum file, told and counted by the caller, and the hash of the next file starts
// afresh.
class CWrittenDigest {
  public:
    // lagLimitBytes: the most bytes of heap records held unhashed; 0: no limit. place: the ring
    // the records with a stream position lie in.
    explicit CWrittenDigest(uint64_t lagLimitBytes = 0, SDigestPlace place = {})
        : m_lagLimit(lagLimitBytes), m_place(place) {}
    // Hashes and gives back whatever it still holds, then ends its thread.
    ~CWrittenDigest();
    CWrittenDigest(const CWrittenDigest&) = delete;
    CWrittenDigest& operator=(const CWrittenDigest&) = delete;

    // Starts the digest of a new file; false when the library provides no SHA-256.
    bool Start();
    // Hands on records just written, in the order written, and clears the vector (which keeps a
    // capacity). While a digest runs they are hashed on the digest's thread; records of the ring
    // are given back at once, the others there once hashed. Without a digest all are given back
    // at once. Never waits for the hash. Gives the digest up, and these and the records still
    // queued back at once, when heap records would pass the lag limit or the hash gave up its
    // place in the ring.
    void Take(std::vector<SWrittenRecord>& records);
    // True once the running file's digest was given up (until the next Start), as far as Take
    // and Finish have seen.
    bool GaveUp() const { return m_gaveUp; }
    // The file's digest: waits until every record taken has been hashed, then ends the digest.
    // Lower-case hex; empty when none was running, it was given up or the library failed.
    std::string Finish();

  private:
    using Batch = std::vector<SWrittenRecord>;
    static constexpr std::size_t kSpareBatches = 8;

    void Run();
    void WaitIdleLocked(std::unique_lock<std::mutex>& lock);
    // True when the record's bytes lie in the ring the hash has a place in.
    bool InRing(const SWrittenRecord& record) const {
        return m_place.ring && record.streamEnd != 0;
    }
    // Bytes of heap records in batch.
    uint64_t HeapBytes(const Batch& batch) const;
    // Gives the heap records of batch back through heap (those of the ring went back when
    // taken); clears both.
    void GiveBackHeap(Batch& batch, Batch& heap);
    // Moves the hash's place to the first ring record queued, or leaves it when none is; under
    // m_mutex.
    void PlaceLocked();
    // What the hash thread does when its place was taken: the digest is lost, the queue given
    // back; under m_mutex.
    void LoseLocked();

    std::mutex m_mutex;
    std::condition_variable m_work;  // batches queued, or the end
    std::condition_variable m_idle;  // everything queued is hashed and given back
    std::vector<Batch> m_queue;      // batches in the order written
    std::vector<Batch> m_spare;      // emptied batches, their capacity reused
    bool m_busy = false;             // the thread hashes batches it took off the queue
    bool m_end = false;              // the destructor runs
    bool m_running = false;          // a digest was started and not finished (caller's thread)
    bool m_gaveUp = false;           // the running digest was given up (caller's thread)
    const uint64_t m_lagLimit;       // see the constructor
    const SDigestPlace m_place;      // see the constructor
    bool m_placed = false;           // the hash holds its slot in the ring (under m_mutex)
    std::atomic<bool> m_lost{false}; // the hash's place was taken: the running digest is lost
    Batch m_heap;                    // the thread's heap records to give back, capacity reused
    Batch m_ringBack;                // the caller's ring records to give back, capacity reused
    uint64_t m_held = 0;             // bytes of heap records taken and not yet given back
    platform::Sha256 m_sha;          // the thread's while it is busy, the caller's while idle
    std::thread m_thread;            // started by the first Start
};
