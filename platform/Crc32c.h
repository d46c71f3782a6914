// CRC-32C (Castagnoli), the check of the datagram ring's records: the processor's CRC
// instruction where it has one, a table otherwise, with the same values either way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The CRC-32C of data (initial value and final inversion included): Crc32c("123456789") is
// 0xE3069283. Chained: Crc32c(Crc32c(0, a), b) is the CRC of a followed by b.
uint32_t Crc32c(uint32_t crc, const void* data, std::size_t size);

// The CRCs of three equally long parts at once (each from its own initial value, no
// inversion): on the CRC instruction three independent chains run at its throughput instead
// of its latency. part1 and part2 may be null when size is 0.
void Crc32cThree(uint32_t state[3], const unsigned char* part0, const unsigned char* part1,
                 const unsigned char* part2, std::size_t size);

// The check of a record: the CRC-32C of head, then of the three thirds of bytes (each
// (size / 3) rounded down to a multiple of 8, the last third taking the rest) computed side by
// side from the initial value, their three values chained in as 32-bit little-endian words.
uint32_t Crc32cOfParts(const void* head, std::size_t headSize, const unsigned char* bytes,
                       std::size_t size);

// The raw update (no inversion) of one chain, for the parts of a check that Crc32cThree leaves.
uint32_t Crc32cUpdate(uint32_t state, const void* data, std::size_t size);

// Crc32c by the table, whatever the processor has: what a station without the instruction
// computes, for comparison.
uint32_t Crc32cByTable(uint32_t crc, const void* data, std::size_t size);

// True when the CRC instruction is used.
bool Crc32cInHardware();

} // namespace platform
