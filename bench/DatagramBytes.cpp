/*
 * Produces feed datagrams as a 16-byte header plus a pointer into one shared ramp, and checks the
 * result against feed::MakeDatagram. Byte i of datagram n is (check + i) mod 256, so the payload
 * from byte 16 on is the ramp read from the check's low byte onwards. No payload is ever written
 * per datagram.
 */
#include "bench/DatagramBytes.h"

#include "tools/FeedFormat.h"

#include <array>
#include <cstring>

namespace bench {

namespace {

// ramp[k] = k mod 256, long enough for the largest datagram at any of the 256 offsets.
const std::array<unsigned char, 256 + 65536>& Ramp() {
    // A function-local static is initialised once, even with concurrent first callers. Its length
    // covers the largest offset, 255, plus 65535 bytes of datagram.
    static const std::array<unsigned char, 256 + 65536> ramp = [] {
        std::array<unsigned char, 256 + 65536> r{};
        for (std::size_t k = 0; k < r.size(); ++k)
            r[k] = static_cast<unsigned char>(k & 0xff);
        return r;
    }();
    return ramp;
}

} // namespace

void WriteHeader(uint32_t sequence, std::size_t size, unsigned char* out) {
    const uint32_t length = static_cast<uint32_t>(size);
    std::memcpy(out, &length, 4); // little endian, as the feed writes it
    std::memcpy(out + 4, "#DAX", 4);
    std::memcpy(out + 8, &sequence, 4);
    const uint32_t check = feed::SequenceCheck(sequence);
    std::memcpy(out + 12, &check, 4);
}

const unsigned char* PatternBase(uint32_t sequence) {
    // The feed's byte i is (check + i) mod 256.
    return Ramp().data() + (feed::SequenceCheck(sequence) & 0xffu);
}

bool SameAsFeedFormat(std::string& why) {
    // The sizes span the feed's limits, and the numbers include 255/256 and values near the top of
    // uint32_t.
    const std::size_t sizes[] = {feed::kMinSize, 64, 1400, 8192, 60000, feed::kMaxSize};
    const uint32_t numbers[] = {0, 1, 7, 255, 256, 1000003, 0x01000007u, 0xfffffffeu};
    std::string expected;
    std::string made;
    for (std::size_t size : sizes) {
        for (uint32_t n : numbers) {
            feed::MakeDatagram(n, size, expected);
            made.assign(size, '\0');
            WriteHeader(n, size, reinterpret_cast<unsigned char*>(&made[0]));
            // The payload is copied from PatternBase(n) + 16, the same place CFeedSender's second
            // iovec points at, so a match covers what the sender puts on the wire.
            std::memcpy(&made[kHeaderSize], PatternBase(n) + kHeaderSize, size - kHeaderSize);
            if (made != expected) {
                why = "datagram " + std::to_string(n) + " of " + std::to_string(size) +
                      " bytes differs from the feed's";
                return false;
            }
        }
    }
    return true;
}

} // namespace bench
