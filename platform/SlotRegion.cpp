#include "platform/SlotRegion.h"

#include <sys/mman.h>

namespace platform {

namespace {

// Inaccessible address space is not counted against the system's commit limit; each chunk is
// counted once it is made writable. An address-space limit counts it all.
unsigned char* Reserve(std::size_t chunks) {
    void* base = ::mmap(nullptr, chunks * SlotRegion::kChunkSlots * SlotRegion::kSlotBytes,
                        PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : static_cast<unsigned char*>(base);
}

void Release(unsigned char* base, std::size_t chunks) {
    ::munmap(base, chunks * SlotRegion::kChunkSlots * SlotRegion::kSlotBytes);
}

} // namespace

bool AddressSpaceFree(std::size_t bytes) {
    void* base = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (base == MAP_FAILED)
        return false;
    ::munmap(base, bytes);
    return true;
}

SlotRegion::SlotRegion(std::size_t slots, std::size_t floorSlots) {
    std::size_t chunks = (slots + kChunkSlots - 1) / kChunkSlots;
    const std::size_t floorChunks = (floorSlots + kChunkSlots - 1) / kChunkSlots;
    std::size_t refused = 0; // fewest chunks refused so far
    while (chunks != 0 && chunks >= floorChunks && !(m_base = Reserve(chunks))) {
        refused = chunks;
        chunks /= 2;
    }
    if (!m_base)
        return;
    if (refused == 0) { // all that was asked for
        m_capacity = chunks * kChunkSlots;
        return;
    }
    // Halving overshoots by up to half: the most between granted and refused, in a few tries,
    // each with nothing else reserved.
    Release(m_base, chunks);
    while (refused > chunks + 1) {
        const std::size_t middle = chunks + (refused - chunks) / 2;
        if (unsigned char* trial = Reserve(middle)) {
            Release(trial, middle);
            chunks = middle;
        } else {
            refused = middle;
        }
    }
    // What is left of the limit must still hold the threads' stacks and whatever the process
    // maps later.
    const std::size_t spare = kSpareAddressBytes / (kChunkSlots * kSlotBytes);
    chunks = chunks > spare ? chunks - spare : 0;
    if (chunks == 0 || chunks < floorChunks || !(m_base = Reserve(chunks)))
        return;
    m_capacity = chunks * kChunkSlots;
}

SlotRegion::~SlotRegion() {
    if (m_base)
        ::munmap(m_base, m_capacity * kSlotBytes);
}

std::size_t SlotRegion::Grow() {
    if (m_usable >= m_capacity)
        return 0;
    if (::mprotect(Slot(m_usable), kChunkSlots * kSlotBytes, PROT_READ | PROT_WRITE) != 0)
        return 0;
    m_usable += kChunkSlots;
    return kChunkSlots;
}

void SlotRegion::Discard(std::size_t first, std::size_t count) {
    if (count != 0 && first + count <= m_usable)
        ::madvise(Slot(first), count * kSlotBytes, MADV_DONTNEED);
}

} // namespace platform
