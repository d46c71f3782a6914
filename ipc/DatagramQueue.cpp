#include "ipc/DatagramQueue.h"

#include <algorithm>
#include <cstring>

namespace {

bool Tagged(const unsigned char* data, std::size_t count) {
    return data && count >= 8 && std::memcmp(data + 4, "#DAX", 4) == 0;
}

// Records start at multiples of ring::kAlign: a bit each for whether it is done.
constexpr uint64_t kBitsPerWord = 64;

} // namespace

CDatagramQueue::CDatagramQueue(std::unique_ptr<CDatagramRing> ring, std::function<void()> published)
    : m_ring(std::move(ring)), m_published(std::move(published)) {
    const uint64_t bits = m_ring->Capacity() / ring::kAlign;
    // calloc: the pages of zeros are taken only when a bit in them is first set.
    m_done.reset(static_cast<std::atomic<uint64_t>*>(
        std::calloc((bits + kBitsPerWord - 1) / kBitsPerWord, sizeof(std::atomic<uint64_t>))));
    m_passed = m_ring->ReadAt(0);
    m_readEnd.store(m_passed, std::memory_order_relaxed);
    m_appendedAt.store(m_ring->Head(), std::memory_order_relaxed);
}

CDatagramQueue::~CDatagramQueue() = default;

CDatagramQueue::SAppended CDatagramQueue::AppendBatch(unsigned char* const* buffers,
                                                      const std::size_t* lengths, std::size_t count,
                                                      const int64_t* times) {
    SAppended appended;
    {
        std::lock_guard<std::mutex> lock(m_produce);
        m_ring->Taken(static_cast<uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            if (!Tagged(buffers[i], lengths[i]))
                continue;
            ++appended.tagged;
            if (!m_ring->Append(ring::kDatagram, buffers[i], static_cast<uint32_t>(lengths[i]),
                                times ? times[i] : 0))
                ++appended.refused;
        }
        // Behind them, at their place: whether they were lost is for the state they meet.
        if (appended.refused != 0)
            appended.tallied = m_ring->Append(ring::kTally, nullptr, 0, 0, appended.refused);
        m_ring->Publish();
        m_ring->Trim();
        m_appendedAt.store(m_ring->Head(), std::memory_order_relaxed);
    }
    if (m_published && appended.tagged != 0)
        m_published();
    return appended;
}

bool CDatagramQueue::AppendCommand(const unsigned char* bytes, std::size_t length,
                                   uint64_t dropsEarliest, uint64_t dropsLatest) {
    if (length > ring::kMaxLength)
        return false;
    bool appended = false;
    {
        std::lock_guard<std::mutex> lock(m_produce);
        appended = m_ring->Append(ring::kCommand, bytes, static_cast<uint32_t>(length), 0,
                                  dropsEarliest, dropsLatest);
        m_ring->Publish();
        m_appendedAt.store(m_ring->Head(), std::memory_order_relaxed);
    }
    if (m_published && appended)
        m_published();
    return appended;
}

bool CDatagramQueue::Read(CDatagramRing::SRecord& record, uint64_t upTo, uint16_t kind) {
    if (!m_ring->RecordAt(m_ring->ReadAt(0), record) || record.position >= upTo ||
        (kind != 0 && record.kind != kind))
        return false;
    if (!m_ring->Read(0, record))
        return false;
    m_readEnd.store(record.end, std::memory_order_release);
    return true;
}

void CDatagramQueue::Done(const CDatagramRing::SRecord& record) {
    MarkDone(record.position);
    Advance();
}

void CDatagramQueue::ReturnData(unsigned char* const* buffers, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!buffers[i])
            continue;
        // The record's header lies just before its bytes, with its own position.
        ring::SRecordHeader header;
        std::memcpy(&header, buffers[i] - sizeof header, sizeof header);
        MarkDone(header.position);
    }
    Advance();
}

void CDatagramQueue::MarkDone(uint64_t position) {
    const uint64_t bit = (position % m_ring->Capacity()) / ring::kAlign;
    m_done[bit / kBitsPerWord].fetch_or(uint64_t{1} << (bit % kBitsPerWord),
                                        std::memory_order_release);
}

void CDatagramQueue::Advance() {
    std::lock_guard<std::mutex> lock(m_pass);
    const uint64_t readEnd = m_readEnd.load(std::memory_order_acquire);
    uint64_t at = m_passed;
    while (at < readEnd) {
        CDatagramRing::SRecord record;
        const bool found = m_ring->RecordAt(at, record);
        if (!found || record.position >= readEnd) {
            at = std::min(record.position, readEnd);
            break;
        }
        const uint64_t bit = (record.position % m_ring->Capacity()) / ring::kAlign;
        const uint64_t mask = uint64_t{1} << (bit % kBitsPerWord);
        std::atomic<uint64_t>& word = m_done[bit / kBitsPerWord];
        if ((word.load(std::memory_order_acquire) & mask) == 0) {
            at = record.position;
            break;
        }
        word.fetch_and(~mask, std::memory_order_relaxed);
        at = record.end;
    }
    if (at != m_passed) {
        m_passed = at;
        m_ring->Pass(0, at);
    }
}

bool CDatagramQueue::GiveBackIdle() {
    if (Ready())
        return false;
    std::unique_lock<std::mutex> lock(m_produce, std::try_to_lock);
    return lock.owns_lock() && m_ring->Trim();
}

uint64_t CDatagramQueue::BytesQueued() const {
    std::lock_guard<std::mutex> lock(m_pass);
    const uint64_t end = m_appendedAt.load(std::memory_order_relaxed);
    return end > m_passed ? end - m_passed : 0;
}
