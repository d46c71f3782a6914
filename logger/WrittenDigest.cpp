#include "logger/WrittenDigest.h"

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
    m_gaveUp = false;
    m_running = m_sha.Reset();
    return m_running;
}

void CWrittenDigest::Take(std::vector<SWrittenRecord>& records) {
    if (records.empty())
        return;
    if (!m_running) {
        ReturnWritten(records);
        return;
    }
    uint64_t bytes = 0;
    for (const SWrittenRecord& record : records)
        bytes += static_cast<uint64_t>(record.length);
    std::vector<Batch> unhashed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lagLimit != 0 && m_held + bytes > m_lagLimit) {
            // What the thread hashes now still goes back from there; the rest goes back here.
            m_running = false;
            m_gaveUp = true;
            unhashed.swap(m_queue);
            for (const Batch& batch : unhashed)
                for (const SWrittenRecord& record : batch)
                    m_held -= static_cast<uint64_t>(record.length);
        }
    }
    if (m_gaveUp) {
        for (Batch& batch : unhashed)
            ReturnWritten(batch);
        ReturnWritten(records);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held += bytes;
        Batch batch;
        if (!m_spare.empty()) {
            batch = std::move(m_spare.back());
            m_spare.pop_back();
        }
        batch.swap(records);
        m_queue.push_back(std::move(batch));
    }
    m_work.notify_one();
}

std::string CWrittenDigest::Finish() {
    if (!m_running)
        return "";
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitIdleLocked(lock);
    m_running = false;
    return m_sha.FinishHex();
}

void CWrittenDigest::WaitIdleLocked(std::unique_lock<std::mutex>& lock) {
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void CWrittenDigest::Run() {
    // At the job thread's priority, which it inherits: at a lower one, other processes of the
    // same priority would take the core from it, and a hash that lags holds written datagrams
    // in the queue until new ones are refused.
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
            for (const SWrittenRecord& record : batch)
                bytes += static_cast<uint64_t>(record.length);
        lock.unlock();
        for (Batch& batch : taken) {
            for (const SWrittenRecord& record : batch)
                m_sha.Update(record.data, static_cast<std::size_t>(record.length));
            ReturnWritten(batch);
        }
        lock.lock();
        for (Batch& batch : taken)
            if (m_spare.size() < kSpareBatches)
                m_spare.push_back(std::move(batch));
        taken.clear();
        m_held -= bytes;
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}
