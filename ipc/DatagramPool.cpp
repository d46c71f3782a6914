#include "ipc/DatagramPool.h"

#include <algorithm>
#include <cstring>

namespace {

// Buffers in use at most for datagrams that fill `pages`: one a page until packing starts, then
// blocks of many small datagrams, and large ones of two pages or more; the receiver's spares,
// and the spare blocks.
constexpr uint64_t kSpareBuffers = 64 + CDatagramPool::kSpareBlocks;

uint64_t BuffersFor(uint64_t pages, uint64_t packFrom) {
    return pages / 2 + packFrom + kSpareBuffers;
}

uint64_t PagesFor(uint64_t buffers, uint64_t packFrom) {
    return buffers > packFrom + kSpareBuffers ? 2 * (buffers - packFrom - kSpareBuffers) : 0;
}

} // namespace

CDatagramPool::CDatagramPool(uint64_t limitBytes, std::size_t perDatagramBytes)
    : m_region(BuffersFor(limitBytes / kPageBytes, kPackFromPages),
               BuffersFor(std::min(limitBytes, kFloorBytes) / kPageBytes, kPackFromPages)),
      m_perDatagram(perDatagramBytes),
      m_limitBytes(
          std::min(limitBytes / kPageBytes, PagesFor(m_region.Capacity(), kPackFromPages)) *
          kPageBytes) {
    m_free.reserve(m_region.Capacity());
    m_spareBlocks.reserve(kSpareBlocks);
    m_charged.assign(m_region.Capacity(), 0);
    m_dirty.assign(m_region.Capacity(), 0);
    m_packed.assign(m_region.Capacity(), 0);
}

CDatagramPool::~CDatagramPool() = default;

std::size_t CDatagramPool::Take(std::size_t count, unsigned char** buffers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.size() < count && m_usedBytes < m_limitBytes) {
        // Reversed, so that the lowest index is taken first.
        const std::size_t from = m_region.Usable();
        const std::size_t added = m_region.Grow();
        for (std::size_t i = added; i-- > 0;)
            m_free.push_back(static_cast<uint32_t>(from + i));
    }
    const std::size_t taken = std::min(count, m_free.size());
    for (std::size_t i = 0; i < taken; ++i) {
        buffers[i] = m_region.Slot(m_free.back());
        m_free.pop_back();
    }
    return taken;
}

std::size_t CDatagramPool::Admit(unsigned char** buffers, const std::size_t* lengths,
                                 const bool* wanted, std::size_t count) {
    std::size_t kept = 0;
    std::size_t refused = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < count; ++i) {
        if (!buffers[i])
            continue;
        const std::size_t index = m_region.IndexOf(buffers[i]);
        const uint64_t pages = std::max<uint64_t>(1, (lengths[i] + kPageBytes - 1) / kPageBytes);
        m_dirty[index] = std::max<uint16_t>(m_dirty[index], static_cast<uint16_t>(pages));
        if (wanted[i] && m_usedBytes > kPackFromPages * kPageBytes && PackPays(lengths[i])) {
            if (unsigned char* packed = PackLocked(buffers[i], lengths[i])) {
                m_free.push_back(static_cast<uint32_t>(index));
                buffers[i] = packed;
                ++kept;
                continue;
            }
        }
        // Every page the buffer holds is charged, not only those of this datagram: a buffer
        // keeps the pages of the largest datagram it ever held until it is trimmed, and what is
        // resident must stay within the limit.
        const uint64_t held = uint64_t{m_dirty[index]} * kPageBytes;
        const uint64_t cost = held + m_perDatagram;
        if (wanted[i] && m_usedBytes + cost <= m_limitBytes) {
            m_charged[index] = static_cast<uint32_t>(held);
            m_usedBytes += cost;
            ++kept;
            continue;
        }
        if (wanted[i])
            ++refused;
        m_free.push_back(static_cast<uint32_t>(index));
        buffers[i] = nullptr;
    }
    if (m_usedBytes > m_peakBytes.load(std::memory_order_relaxed))
        m_peakBytes.store(m_usedBytes, std::memory_order_relaxed);
    if (refused)
        CountRefused(refused);
    return kept;
}

bool CDatagramPool::PackPays(std::size_t length) {
    if (length < kPackBelow)
        return true;
    // A block of them against a page-rounded buffer each; a block's unused end counts.
    const std::size_t room = (length + 7) & ~std::size_t(7);
    if (room > kBufferBytes / 2)
        return false;
    const std::size_t packedCost = kBufferBytes / (kBufferBytes / room);
    const std::size_t pagedCost = (length + kPageBytes - 1) / kPageBytes * kPageBytes;
    return packedCost < pagedCost;
}

unsigned char* CDatagramPool::PackLocked(const unsigned char* data, std::size_t length) {
    // Each datagram on an 8-byte boundary, as a buffer of its own would be.
    const std::size_t room = (length + 7) & ~std::size_t(7);
    if (m_usedBytes + m_perDatagram > m_limitBytes)
        return nullptr;
    if (m_block == kNoBlock || m_blockUsed + room > kBufferBytes) {
        const uint32_t full = m_block;
        m_block = kNoBlock;
        if (full != kNoBlock && m_packed[full] == 0)
            FreeBlockLocked(full); // all it held was written meanwhile
        if (m_usedBytes + kBufferBytes + m_perDatagram > m_limitBytes)
            return nullptr;
        if (!m_spareBlocks.empty()) {
            m_free.push_back(m_spareBlocks.back());
            m_spareBlocks.pop_back();
        } else if (m_free.empty()) {
            const std::size_t from = m_region.Usable();
            for (std::size_t n = m_region.Grow(); n-- > 0;)
                m_free.push_back(static_cast<uint32_t>(from + n));
        }
        if (m_free.empty())
            return nullptr;
        m_block = m_free.back();
        m_free.pop_back();
        m_charged[m_block] = static_cast<uint32_t>(kBufferBytes);
        m_dirty[m_block] = kBlockPages;
        m_usedBytes += kBufferBytes;
        m_blockUsed = 0;
    }
    unsigned char* at = m_region.Slot(m_block) + m_blockUsed;
    std::memcpy(at, data, length);
    m_blockUsed += room;
    m_usedBytes += m_perDatagram;
    ++m_packed[m_block];
    return at;
}

void CDatagramPool::UnchargeLocked(std::size_t index) {
    m_usedBytes -= m_charged[index];
    m_charged[index] = 0;
}

void CDatagramPool::FreeLocked(std::size_t index) {
    UnchargeLocked(index);
    m_free.push_back(static_cast<uint32_t>(index));
}

void CDatagramPool::FreeBlockLocked(std::size_t index) {
    // A few stay resident for the next blocks: a fast stream that keeps a short queue packs
    // block after block, and faulting each one's pages in afresh costs more than the copy. The
    // others' pages go back at once: a block is dirty all through, and blocks come by the
    // thousand in a backlog, more than Trim's warm buffers should keep.
    if (m_spareBlocks.size() < kSpareBlocks) {
        UnchargeLocked(index);
        m_spareBlocks.push_back(static_cast<uint32_t>(index));
        return;
    }
    m_region.Discard(index, 1);
    m_dirty[index] = 0;
    FreeLocked(index);
}

void CDatagramPool::ReturnData(unsigned char* const* buffers, std::size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = m_region.IndexOf(buffers[i]);
        if (index >= m_region.Capacity())
            continue;
        // A block is free once its last datagram is written and it is no longer being filled.
        if (m_packed[index] != 0) {
            m_usedBytes -= m_perDatagram;
            if (--m_packed[index] == 0 && index != m_block)
                FreeBlockLocked(index);
            continue;
        }
        if (m_charged[index] != 0) // an admitted datagram, not a spare buffer
            m_usedBytes -= m_perDatagram;
        FreeLocked(index);
    }
}

void CDatagramPool::Trim() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint32_t block : m_spareBlocks) {
        m_region.Discard(block, 1);
        m_dirty[block] = 0;
    }
    m_free.insert(m_free.begin(), m_spareBlocks.begin(), m_spareBlocks.end()); // cold: taken last
    m_spareBlocks.clear();
    if (m_free.size() <= kWarmBuffers)
        return;
    std::vector<uint32_t> cold(m_free.begin(), m_free.end() - kWarmBuffers);
    std::sort(cold.begin(), cold.end());
    // Neighbouring buffers go back with one call.
    std::size_t i = 0;
    while (i < cold.size()) {
        std::size_t j = i;
        bool dirty = false;
        while (j < cold.size() && cold[j] == cold[i] + (j - i)) {
            dirty = dirty || m_dirty[cold[j]] != 0;
            m_dirty[cold[j]] = 0;
            ++j;
        }
        if (dirty)
            m_region.Discard(cold[i], j - i);
        i = j;
    }
}

bool CDatagramPool::EndBacklog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_usedBytes > kWarmBuffers * (kPageBytes + m_perDatagram))
        return false;
    m_peakBytes.store(m_usedBytes, std::memory_order_relaxed);
    return true;
}

uint64_t CDatagramPool::BytesInUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_usedBytes;
}
