/*
 * Computes CRC-32C with the same values by two routes: the SSE4.2 CRC instruction when the
 * processor reports it at start-up, and slice-by-8 lookup tables built on first use otherwise.
 * Each public entry point checks that start-up flag and takes one route. The inner updates carry
 * an uninverted state, and the entry points apply the initial value and the final inversion.
 * Crc32cOfParts hashes a record's bytes as three thirds side by side, each from the initial value.
 * It then chains the three states into the head's CRC as 12 bytes, and the software route builds
 * those same bytes so that both routes agree.
 */
#include "platform/Crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace platform {

namespace {

// The Castagnoli polynomial in reversed bit order, for a CRC that shifts right by one bit per
// step.
constexpr uint32_t kPolynomial = 0x82F63B78; // reflected

// Slice-by-8 tables, made once.
struct Tables {
    uint32_t t[8][256];
    // t[0][i] is the CRC step for the single byte i, built from eight bit steps. t[s][i] pushes
    // t[s-1][i] through one more zero byte, so t[s] covers a byte that sits s places before the
    // end of an 8-byte word.
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const Tables& TheTables() {
    // A function-local static: the tables are built on the first call, and the language makes that
    // initialisation thread-safe.
    static const Tables tables;
    return tables;
}

uint64_t Load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v; // little endian: the byte order the CRC instruction reads
}

// XORing the state into the word's low four bytes, then looking up each of the eight bytes in the
// table for its distance from the end, replaces eight dependent byte steps with eight independent
// lookups.
uint32_t SoftwareWord(const Tables& T, uint32_t state, uint64_t word) {
    word ^= state;
    return T.t[7][word & 0xFF] ^ T.t[6][(word >> 8) & 0xFF] ^ T.t[5][(word >> 16) & 0xFF] ^
           T.t[4][(word >> 24) & 0xFF] ^ T.t[3][(word >> 32) & 0xFF] ^ T.t[2][(word >> 40) & 0xFF] ^
           T.t[1][(word >> 48) & 0xFF] ^ T.t[0][word >> 56];
}

uint32_t SoftwareUpdate(uint32_t state, const unsigned char* p, std::size_t size) {
    const Tables& T = TheTables();
    for (; size >= 8; size -= 8, p += 8)
        state = SoftwareWord(T, state, Load64(p));
    // Takes the tail of fewer than 8 bytes one byte at a time: a size of 13 is one word, then 5
    // bytes.
    for (; size > 0; --size, ++p)
        state = (state >> 8) ^ T.t[0][(state ^ *p) & 0xFF];
    return state;
}

void SoftwareThree(uint32_t state[3], const unsigned char* p0, const unsigned char* p1,
                   const unsigned char* p2, std::size_t size) {
    state[0] = SoftwareUpdate(state[0], p0, size);
    state[1] = SoftwareUpdate(state[1], p1, size);
    state[2] = SoftwareUpdate(state[2], p2, size);
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) inline uint32_t
HardwareUpdate(uint32_t state, const unsigned char* p, std::size_t size) {
    // The 64-bit instruction keeps the upper half of its state zero, so cutting it to 32 bits
    // loses nothing.
    uint64_t s = state;
    for (; size >= 8; size -= 8, p += 8)
        s = _mm_crc32_u64(s, Load64(p));
    uint32_t s32 = static_cast<uint32_t>(s);
    for (; size > 0; --size, ++p)
        s32 = _mm_crc32_u8(s32, *p);
    return s32;
}

__attribute__((target("sse4.2"))) void HardwareThree(uint32_t state[3], const unsigned char* p0,
                                                     const unsigned char* p1,
                                                     const unsigned char* p2, std::size_t size) {
    uint64_t a = state[0], b = state[1], c = state[2];
    std::size_t i = 0;
    // Four words a chain per pass: the loop's own instructions are a quarter of a word's.
    for (; i + 32 <= size; i += 32) {
        a = _mm_crc32_u64(a, Load64(p0 + i));
        b = _mm_crc32_u64(b, Load64(p1 + i));
        c = _mm_crc32_u64(c, Load64(p2 + i));
        a = _mm_crc32_u64(a, Load64(p0 + i + 8));
        b = _mm_crc32_u64(b, Load64(p1 + i + 8));
        c = _mm_crc32_u64(c, Load64(p2 + i + 8));
        a = _mm_crc32_u64(a, Load64(p0 + i + 16));
        b = _mm_crc32_u64(b, Load64(p1 + i + 16));
        c = _mm_crc32_u64(c, Load64(p2 + i + 16));
        a = _mm_crc32_u64(a, Load64(p0 + i + 24));
        b = _mm_crc32_u64(b, Load64(p1 + i + 24));
        c = _mm_crc32_u64(c, Load64(p2 + i + 24));
    }
    // Takes the whole words left after the 32-byte passes; HardwareUpdate then takes the tail of
    // under 8 bytes.
    for (; i + 8 <= size; i += 8) {
        a = _mm_crc32_u64(a, Load64(p0 + i));
        b = _mm_crc32_u64(b, Load64(p1 + i));
        c = _mm_crc32_u64(c, Load64(p2 + i));
    }
    state[0] = HardwareUpdate(static_cast<uint32_t>(a), p0 + i, size - i);
    state[1] = HardwareUpdate(static_cast<uint32_t>(b), p1 + i, size - i);
    state[2] = HardwareUpdate(static_cast<uint32_t>(c), p2 + i, size - i);
}

// Read once before main: no guard on every call.
const bool kHasHardware = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();

bool HasHardware() {
    return kHasHardware;
}

__attribute__((target("sse4.2"))) uint32_t HardwareParts(const void* head, std::size_t headSize,
                                                         const unsigned char* bytes,
                                                         std::size_t size) {
    uint32_t s = HardwareUpdate(~0u, static_cast<const unsigned char*>(head), headSize);
    // Each third is rounded down to a multiple of 8. For a size of 100, third is 32: the parts
    // start at 0, 32 and 64, and the last part takes 36 bytes. For a size of 20, third is 0, so
    // parts[2] takes all 20 bytes and the first two parts stay at ~0u.
    const std::size_t third = (size / 3) & ~std::size_t{7};
    uint32_t parts[3] = {~0u, ~0u, ~0u};
    if (third != 0)
        HardwareThree(parts, bytes, bytes + third, bytes + 2 * third, third);
    parts[2] = HardwareUpdate(parts[2], bytes + 3 * third, size - 3 * third);
    // Each 32-bit state is folded in as one CRC step over its four bytes.
    s = _mm_crc32_u32(s, parts[0]);
    s = _mm_crc32_u32(s, parts[1]);
    s = _mm_crc32_u32(s, parts[2]);
    return ~s;
}
#else
bool HasHardware() {
    return false;
}
// HasHardware is false here, so the entry points never call these functions; HardwareParts returns
// 0 only so the code compiles.
uint32_t HardwareParts(const void*, std::size_t, const unsigned char*, std::size_t) {
    return 0;
}
uint32_t HardwareUpdate(uint32_t state, const unsigned char* p, std::size_t size) {
    return SoftwareUpdate(state, p, size);
}
void HardwareThree(uint32_t state[3], const unsigned char* p0, const unsigned char* p1,
                   const unsigned char* p2, std::size_t size) {
    SoftwareThree(state, p0, p1, p2, size);
}
#endif

} // namespace

bool Crc32cInHardware() {
    return HasHardware();
}

uint32_t Crc32cUpdate(uint32_t state, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    return HasHardware() ? HardwareUpdate(state, p, size) : SoftwareUpdate(state, p, size);
}

// Inverting on the way in and on the way out lets a finished CRC be passed back as crc to continue
// it; crc 0 starts from the state ~0u.
uint32_t Crc32c(uint32_t crc, const void* data, std::size_t size) {
    return ~Crc32cUpdate(~crc, data, size);
}

void Crc32cThree(uint32_t state[3], const unsigned char* part0, const unsigned char* part1,
                 const unsigned char* part2, std::size_t size) {
    // A size of 0 leaves the states untouched and reads no pointer, so null parts are never
    // dereferenced.
    if (size == 0)
        return;
    if (HasHardware())
        HardwareThree(state, part0, part1, part2, size);
    else
        SoftwareThree(state, part0, part1, part2, size);
}

uint32_t Crc32cOfParts(const void* head, std::size_t headSize, const unsigned char* bytes,
                       std::size_t size) {
    if (HasHardware())
        return HardwareParts(head, headSize, bytes, size);
    uint32_t s = SoftwareUpdate(~0u, static_cast<const unsigned char*>(head), headSize);
    const std::size_t third = (size / 3) & ~std::size_t{7};
    uint32_t parts[3] = {~0u, ~0u, ~0u};
    if (third != 0)
        SoftwareThree(parts, bytes, bytes + third, bytes + 2 * third, third);
    parts[2] = SoftwareUpdate(parts[2], bytes + 3 * third, size - 3 * third);
    // Copies the three states in memory order; on a little-endian host these are the bytes that
    // _mm_crc32_u32 folds in, so the result matches HardwareParts.
    unsigned char chain[12];
    std::memcpy(chain, parts, sizeof chain); // little endian, as the instruction reads them
    return ~SoftwareUpdate(s, chain, sizeof chain);
}

// Always takes the table route, whatever HasHardware says.
uint32_t Crc32cByTable(uint32_t crc, const void* data, std::size_t size) {
    return ~SoftwareUpdate(~crc, static_cast<const unsigned char*>(data), size);
}

} // namespace platform
