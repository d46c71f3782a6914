// Address space for many equal buffers, reserved at once and made usable a chunk at a time, so
// that a pool of receive buffers costs memory only for the pages datagrams were written into.
#pragma once

#include <cstddef>

namespace platform {

// True when bytes of address space could be reserved now (an address-space limit leaves room
// for them); nothing stays reserved.
bool AddressSpaceFree(std::size_t bytes);

class SlotRegion {
  public:
    // Room for the largest UDP datagram, a power of two so an address maps to its slot.
    static constexpr std::size_t kSlotBytes = 65536;
    // Slots made usable by one Grow.
    static constexpr std::size_t kChunkSlots = 64;
    // Address space left to the rest of the process when a limit cuts the reservation short.
    static constexpr std::size_t kSpareAddressBytes = std::size_t{128} << 20;

    // Reserves address space for `slots` slots (rounded up to whole chunks); nothing is usable
    // yet. Where the system refuses that much (an address-space limit), the most it grants less
    // kSpareAddressBytes, but not less than floorSlots; below that the capacity stays 0.
    explicit SlotRegion(std::size_t slots, std::size_t floorSlots = 0);
    ~SlotRegion();
    SlotRegion(const SlotRegion&) = delete;
    SlotRegion& operator=(const SlotRegion&) = delete;

    // Slots reserved.
    std::size_t Capacity() const { return m_capacity; }
    // Slots made usable so far: 0 .. Usable() - 1.
    std::size_t Usable() const { return m_usable; }
    // Makes the next chunk usable; the number of new slots, 0 at capacity or when refused.
    std::size_t Grow();
    // Start of slot i (i < Usable()).
    unsigned char* Slot(std::size_t i) const { return m_base + i * kSlotBytes; }
    // Index of the slot that holds the address; Capacity() when it is not in the region.
    std::size_t IndexOf(const unsigned char* address) const {
        if (address < m_base || address >= m_base + m_capacity * kSlotBytes)
            return m_capacity;
        return static_cast<std::size_t>(address - m_base) / kSlotBytes;
    }
    // Gives the pages of slots first .. first + count - 1 back to the system; what they held is
    // lost, they stay usable and read as zeros.
    void Discard(std::size_t first, std::size_t count);

  private:
    unsigned char* m_base = nullptr; // start of the reservation
    std::size_t m_capacity = 0;      // slots reserved
    std::size_t m_usable = 0;        // slots readable and writable
};

} // namespace platform
