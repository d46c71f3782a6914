#include "logger/WrittenDigest.h"

#include "ipc/YieldingRead.h"

#include <utility>

CWrittenDigest::~CWrittenDigest() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_end = true;
    }
    m_work.notify_one();
    m_thread.join();
}

bool CWrittenDigest::Start() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&CWrittenDigest::Run, this);
    WaitIdleLocked(lock); // nothing of an earlier file is still on its way
    PlaceLocked();        // none held now
    m_gaveUp = false;
    m_lost.store(false, std::memory_order_relaxed);
    m_running = m_sha.Reset();
    return m_running;
}

uint64_t CWrittenDigest::HeapBytes(const Batch& batch) const {
    uint64_t bytes = 0;
    for (const SWrittenRecord& record : batch)
        if (!InRing(record))
            bytes += static_cast<uint64_t>(record.length);
    return bytes;
}

void CWrittenDigest::GiveBackHeap(Batch& batch, Batch& heap) {
    for (const SWrittenRecord& record : batch)
        if (!InRing(record))
            heap.push_back(record);
    batch.clear();
    ReturnWritten(heap);
}

void CWrittenDigest::Take(std::vector<SWrittenRecord>& records) {
    if (records.empty())
        return;
    if (!m_running) {
        ReturnWritten(records);
        return;
    }
    const uint64_t bytes = HeapBytes(records);
    std::vector<Batch> unhashed;
    bool giveUp = false;
    m_ringBack.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        giveUp = m_lost.load(std::memory_order_relaxed) ||
                 (m_lagLimit != 0 && m_held + bytes > m_lagLimit);
        if (giveUp) {
            // What the thread hashes now still goes back from there; the rest goes back here.
            unhashed.swap(m_queue);
            for (const Batch& batch : unhashed)
                m_held -= HeapBytes(batch);
            if (!m_busy)
                PlaceLocked(); // nothing queued: the place is left
        } else {
            for (const SWrittenRecord& record : records) {
                if (!InRing(record))
                    continue;
                // The place first, at or before them: then the writer may pass them.
                if (!m_placed) {
                    m_place.ring->Join(m_place.slot, false);
                    m_place.ring->Pass(m_place.slot, record.streamAt);
                    m_placed = true;
                }
                m_ringBack.push_back(record);
            }
            m_held += bytes;
            Batch batch;
            if (!m_spare.empty()) {
                batch = std::move(m_spare.back());
                m_spare.pop_back();
            }
            batch.swap(records);
            m_queue.push_back(std::move(batch));
        }
    }
    if (giveUp) {
        m_running = false;
        m_gaveUp = true;
        Batch heap;
        for (Batch& batch : unhashed)
            GiveBackHeap(batch, heap);
        ReturnWritten(records);
        return;
    }
    m_work.notify_one();
    ReturnWritten(m_ringBack); // their bytes stay for the hash at its place
}

std::string CWrittenDigest::Finish() {
    if (!m_running)
        return "";
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitIdleLocked(lock);
    m_running = false;
    if (m_lost.load(std::memory_order_relaxed)) {
        m_gaveUp = true;
        return "";
    }
    return m_sha.FinishHex();
}

void CWrittenDigest::WaitIdleLocked(std::unique_lock<std::mutex>& lock) {
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void CWrittenDigest::PlaceLocked() {
    if (!m_placed)
        return;
    for (const Batch& batch : m_queue)
        for (const SWrittenRecord& record : batch)
            if (InRing(record)) {
                m_place.ring->Pass(m_place.slot, record.streamAt);
                return;
            }
    // Nothing of the ring waits: no place that the receiving thread would have to take.
    m_place.ring->Leave(m_place.slot);
    m_placed = false;
}

void CWrittenDigest::LoseLocked() {
    m_lost.store(true, std::memory_order_relaxed);
    for (Batch& batch : m_queue) {
        m_held -= HeapBytes(batch);
        GiveBackHeap(batch, m_heap);
    }
    m_queue.clear();
}

void CWrittenDigest::Run() {
    // At the job thread's priority, which it inherits: at a lower one, other processes of the
    // same priority would take the core from it, and a hash that lags loses the file's checksum.
    std::vector<Batch> taken;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_end || !m_queue.empty(); });
        if (m_queue.empty())
            return; // the end, with nothing left
        taken.swap(m_queue);
        m_busy = true;
        uint64_t bytes = 0;
        for (const Batch& batch : taken)
            bytes += HeapBytes(batch);
        const bool lostBefore = m_lost.load(std::memory_order_relaxed);
        lock.unlock();
        bool fromRing = false;
        if (!lostBefore) {
            CYieldingRead yielding; // checked below, before the hash is trusted
            for (const Batch& batch : taken)
                for (const SWrittenRecord& record : batch) {
                    m_sha.Update(record.data, static_cast<std::size_t>(record.length));
                    fromRing = fromRing || InRing(record);
                }
        }
        // The bytes read count only if the place was still the hash's after they were read.
        std::atomic_thread_fence(std::memory_order_acquire);
        const bool lost = fromRing && m_place.ring->GaveUp(m_place.slot);
        for (Batch& batch : taken)
            GiveBackHeap(batch, m_heap);
        lock.lock();
        for (Batch& batch : taken)
            if (m_spare.size() < kSpareBatches)
                m_spare.push_back(std::move(batch));
        taken.clear();
        m_held -= bytes;
        if (lost)
            LoseLocked();
        PlaceLocked();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}
