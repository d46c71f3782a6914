// Receive buffers that travel as the datagram signals' data: the receiving thread receives
// straight into them and the job thread gives them back once the datagram is written, so a
// datagram that is written soon is never copied. The pool is the queue's memory and its limit:
// it admits datagrams only while everything they cost stays within its byte limit (every page of
// the buffer they fill, also those a larger datagram left resident there before, and per
// datagram what its signal and queue slots take beside), and a datagram it cannot admit is
// refused. Once a backlog builds (the disk stalls), small datagrams, and larger
// ones that a page each would waste more on, are packed into shared blocks, so that the limit
// holds as many datagrams as their bytes allow.
#pragma once

#include "fsm/SignalDataOwner.h"
#include "platform/SlotRegion.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CDatagramPool : public CSignalDataOwner {
  public:
    // Every buffer holds the largest UDP datagram.
    static constexpr std::size_t kBufferBytes = platform::SlotRegion::kSlotBytes;
    // Free buffers kept resident by Trim: a steady stream reuses these.
    static constexpr std::size_t kWarmBuffers = 64;
    // Datagrams shorter than this are packed once more than kPackFromPages pages are in use;
    // longer ones (up to half a block) where packing wastes less than rounding to pages.
    static constexpr std::size_t kPackBelow = 8192;
    static constexpr uint64_t kPackFromPages = 256;
    // Blocks whose datagrams were all written kept resident for the next blocks (1 MiB).
    static constexpr std::size_t kSpareBlocks = 16;

    // The least queue a pool keeps where the address space is limited.
    static constexpr uint64_t kFloorBytes = uint64_t{4} << 20;

    // Admits datagrams while what they cost stays within limitBytes: the pages they fill (at
    // least one each, packed ones by their bytes in a block charged whole) plus perDatagramBytes
    // each, what a queued datagram takes beside its bytes; limitBytes 0 admits none. Every two
    // pages of the limit need a buffer's address space (kBufferBytes): where the system grants
    // less, the limit shrinks to what it grants, but not below kFloorBytes, where the pool
    // admits nothing (LimitBytes() tells).
    explicit CDatagramPool(uint64_t limitBytes, std::size_t perDatagramBytes = 0);
    ~CDatagramPool() override;
    CDatagramPool(const CDatagramPool&) = delete;
    CDatagramPool& operator=(const CDatagramPool&) = delete;

    // Up to count free buffers for one receive, into buffers; how many (0: the pool is empty).
    std::size_t Take(std::size_t count, unsigned char** buffers);
    // After the receive: keeps buffers[i] (lengths[i] bytes) where wanted[i] and the limit allows;
    // gives the others back and sets them to null. Wanted datagrams refused count as losses.
    // Returns how many were kept.
    std::size_t Admit(unsigned char** buffers, const std::size_t* lengths, const bool* wanted,
                      std::size_t count);
    // Counts datagrams with the DAX tag taken off the socket, admitted or not (only counts: it
    // runs on the receiving thread).
    void CountReceived(std::size_t count) {
        m_received.fetch_add(count, std::memory_order_relaxed);
    }
    // Datagrams with the tag received so far (any thread).
    uint64_t Received() const { return m_received.load(std::memory_order_relaxed); }
    // Counts datagrams lost because no buffer was free for them.
    void CountRefused(std::size_t count) { m_refused.fetch_add(count, std::memory_order_relaxed); }
    // Any thread.
    void ReturnData(unsigned char* const* buffers, std::size_t count) override;
    // Gives the pages of free buffers back to the system, all but the kWarmBuffers used last,
    // and those of the spare blocks.
    void Trim();

    // Datagrams refused so far (any thread): whether each was a loss is for the state machine.
    uint64_t Refused() const { return m_refused.load(std::memory_order_relaxed); }
    // The limit in force: the one asked for (in whole pages), less where address space was
    // short; 0 when not even kFloorBytes could be had.
    uint64_t LimitBytes() const { return m_limitBytes; }
    // Bytes the admitted datagrams cost now, as charged against the limit.
    uint64_t BytesInUse() const;
    // The most of them since the last backlog ended (any thread).
    uint64_t PeakBytes() const { return m_peakBytes.load(std::memory_order_relaxed); }
    // When no more than about kWarmBuffers datagrams of a page are in use, ends the backlog
    // (the peak starts again from what is in use) and returns true.
    bool EndBacklog();

  private:
    static constexpr std::size_t kPageBytes = 4096;
    static constexpr uint16_t kBlockPages = uint16_t(kBufferBytes / kPageBytes);
    static constexpr uint32_t kNoBlock = UINT32_MAX;

    // True when a datagram of length bytes costs less packed than in pages of its own.
    static bool PackPays(std::size_t length);
    // Copies the datagram into the open block (opening one when it is full) and gives its buffer
    // back; null when no block could be had within the limit. Under m_mutex.
    unsigned char* PackLocked(const unsigned char* data, std::size_t length);
    // The pages charged to a buffer no longer count against the limit. Under m_mutex.
    void UnchargeLocked(std::size_t index);
    // A buffer that no admitted datagram uses any more becomes free. Under m_mutex.
    void FreeLocked(std::size_t index);
    // The same for a block: a spare, or free with its pages given back to the system.
    void FreeBlockLocked(std::size_t index);

    mutable std::mutex m_mutex;           // guards everything below but the atomics
    platform::SlotRegion m_region;        // the buffers
    std::vector<uint32_t> m_free;         // free buffer indices, the one used last at the back
    std::vector<uint32_t> m_charged;      // bytes of pages charged to each admitted buffer, else 0
    std::vector<uint16_t> m_dirty;        // pages each buffer may hold since it was last trimmed
    std::vector<uint32_t> m_packed;       // datagrams packed into each buffer used as a block
    std::vector<uint32_t> m_spareBlocks;  // written blocks kept resident, not free for receives
    uint32_t m_block = kNoBlock;          // the block being filled
    std::size_t m_blockUsed = 0;          // bytes of it filled
    const uint64_t m_perDatagram;         // charged per admitted datagram beside its pages
    uint64_t m_limitBytes;                // what admitted datagrams may cost at once
    uint64_t m_usedBytes = 0;             // what they cost now
    std::atomic<uint64_t> m_peakBytes{0}; // most of m_usedBytes since the last backlog end
    std::atomic<uint64_t> m_refused{0};   // wanted datagrams that were not admitted
    std::atomic<uint64_t> m_received{0};  // wanted datagrams offered, admitted or not
};
