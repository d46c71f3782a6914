// The operator tool's "#DAX" feed datagrams (tools/FeedFormat.h), produced without building each
// one: bytes 16 and up of datagram n are a window into one fixed ramp, so a sender can point at
// them and a checker can compare them with memcmp at memory speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

constexpr std::size_t kHeaderSize = 16; // length, "#DAX", sequence number, its check

// Writes the 16 header bytes of datagram `sequence` of `size` bytes.
void WriteHeader(uint32_t sequence, std::size_t size, unsigned char* out);

// Base of the pattern of datagram `sequence`: byte i (i >= 16) of the datagram is base[i].
const unsigned char* PatternBase(uint32_t sequence);

// True when the bytes made here equal feed::MakeDatagram's for a spread of numbers and sizes;
// otherwise false with the first difference in `why`.
bool SameAsFeedFormat(std::string& why);

} // namespace bench
