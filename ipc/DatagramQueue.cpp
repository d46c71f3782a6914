#include "ipc/DatagramQueue.h"

#include <algorithm>
#include <cstring>

namespace {

bool Tagged(const unsigned char* data, std::size_t count) {
    return data && count >= 8 && std::memcmp(data + 4, "#DAX", 4) == 0;
}

// A bit for whether a record is done per this many bytes of the ring: no two records begin in
// the same bucket, the least record being longer.
constexpr uint64_t kBucket = 32;
static_assert(ring::RecordBytes(0) >= kBucket, "one record's beginning per bucket");
constexpr uint64_t kBitsPerWord = 64;
// The done bits, all clear once everything is passed, give their pages back after this much of
// the stream: a steady stream touches all of them in each lap of the ring.
constexpr uint64_t kDoneGiveBackBytes = uint64_t{4} << 20;

} // namespace

CDatagramQueue::CDatagramQueue(std::unique_ptr<CDatagramRing> ring, std::function<void()> published)
    : m_ring(std::move(ring)), m_published(std::move(published)) {
    const uint64_t words = (m_ring->Capacity() / kBucket + kBitsPerWord - 1) / kBitsPerWord;
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "plain memory of zeros");
    // Zeros whose pages are taken only when a bit in them is first set. Without the address
    // space for them, no record is ever passed: the ring fills and refuses, as a full one does.
    if (m_doneMap.MapPrivate(words * sizeof(uint64_t)))
        m_done = reinterpret_cast<std::atomic<uint64_t>*>(m_doneMap.Data());
    m_passed = m_ring->ReadAt(0);
    m_doneGivenAt = m_passed;
    m_readEnd.store(m_passed, std::memory_order_relaxed);
    m_appendedAt.store(m_ring->Head(), std::memory_order_relaxed);
    m_handledEnd = m_ring->HandledAt();
}

CDatagramQueue::~CDatagramQueue() = default;

CDatagramQueue::SAppended CDatagramQueue::AppendBatch(unsigned char* const* buffers,
                                                      const std::size_t* lengths, std::size_t count,
                                                      const int64_t* times) {
    SAppended appended;
    {
        std::lock_guard<std::mutex> lock(m_produce);
        m_ring->HandedOn(static_cast<uint32_t>(count));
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

void CDatagramQueue::Taken(std::size_t count) {
    std::lock_guard<std::mutex> lock(m_produce);
    m_ring->Taken(static_cast<uint32_t>(count));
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

void CDatagramQueue::Handled(uint64_t at, uint64_t end) {
    if (at < m_handledEnd) {
        // A held record, handled at last.
        const auto it = std::find(m_held.begin(), m_held.end(), at);
        if (it == m_held.end())
            return;
        m_held.erase(it);
    } else {
        m_handledEnd = end;
    }
    StoreHandled();
}

void CDatagramQueue::Held(uint64_t at, uint64_t end) {
    if (at >= m_handledEnd) {
        m_held.push_back(at);
        m_handledEnd = end;
    }
    StoreHandled();
}

void CDatagramQueue::StoreHandled() {
    const uint64_t handled = m_held.empty() ? m_handledEnd : std::min(m_held.front(), m_handledEnd);
    if (handled == m_ring->HandledAt())
        return;
    m_ring->Handled(handled);
    // Records done before they were handled (a command's data goes back inside its job) wait
    // for this to be passed.
    if (m_capped.load(std::memory_order_seq_cst))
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
    if (!m_done)
        return;
    const uint64_t bit = (position % m_ring->Capacity()) / kBucket;
    m_done[bit / kBitsPerWord].fetch_or(uint64_t{1} << (bit % kBitsPerWord),
                                        std::memory_order_release);
}

void CDatagramQueue::Advance() {
    std::lock_guard<std::mutex> lock(m_pass);
    uint64_t at = m_passed;
    for (;;) {
        // Never past a record not handled: a kill leaves it to the next process.
        const uint64_t handled = m_ring->HandledAt(std::memory_order_seq_cst);
        const uint64_t readEnd = m_readEnd.load(std::memory_order_acquire);
        const uint64_t limit = std::min(readEnd, handled);
        while (m_done && at < limit) {
            CDatagramRing::SRecord record;
            const bool found = m_ring->RecordAt(at, record);
            if (!found || record.position >= limit) {
                at = std::min(record.position, limit);
                break;
            }
            const uint64_t bit = (record.position % m_ring->Capacity()) / kBucket;
            const uint64_t mask = uint64_t{1} << (bit % kBitsPerWord);
            std::atomic<uint64_t>& word = m_done[bit / kBitsPerWord];
            if ((word.load(std::memory_order_acquire) & mask) == 0) {
                at = record.position;
                break;
            }
            word.fetch_and(~mask, std::memory_order_relaxed);
            at = record.end;
        }
        // Stopped by the handled position with records read beyond it: the job thread passes
        // on when it moves it. The flag is stored before the position is looked at again, and
        // the job thread stores the position before it looks at the flag: one of the two sees
        // the other's.
        const bool capped = m_done && at == handled && handled < readEnd;
        m_capped.store(capped, std::memory_order_seq_cst);
        if (!capped || m_ring->HandledAt(std::memory_order_seq_cst) == handled)
            break;
    }
    if (at != m_passed) {
        m_passed = at;
        m_ring->Pass(0, at);
    }
}

bool CDatagramQueue::GiveBackIdle() {
    if (Ready())
        return false;
    std::unique_lock<std::mutex> produce(m_produce, std::try_to_lock);
    if (!produce.owns_lock())
        return false;
    bool gave = m_ring->Trim();
    std::lock_guard<std::mutex> pass(m_pass);
    // Everything published is passed, so no record is out and every bit is clear.
    if (m_passed == m_ring->Head() && m_passed - m_doneGivenAt >= kDoneGiveBackBytes) {
        m_doneMap.GiveBack(0, m_doneMap.Size());
        m_doneGivenAt = m_passed;
        gave = true;
    }
    return gave;
}

uint64_t CDatagramQueue::BytesQueued() const {
    std::lock_guard<std::mutex> lock(m_pass);
    const uint64_t end = m_appendedAt.load(std::memory_order_relaxed);
    return end > m_passed ? end - m_passed : 0;
}
