#include "platform/SlotRegion.h"

#include <sys/mman.h>

namespace platform {

SlotRegion::SlotRegion(std::size_t slots) {
    const std::size_t chunks = (slots + kChunkSlots - 1) / kChunkSlots;
    const std::size_t bytes = chunks * kChunkSlots * kSlotBytes;
    if (bytes == 0)
        return;
    // Inaccessible address space is not counted against the system's commit limit; each chunk
    // is counted once it is made writable.
    void* base =
        ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return;
    m_base = static_cast<unsigned char*>(base);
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
