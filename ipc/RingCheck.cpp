/*
 * Computes the CRC-32C checks of a ring's fixed header and of its records, and uses them in
 * RingProblem to judge a ring mapping that another process left. RingProblem goes step by step:
 * size, magic, version, header check, header size, capacity, owner and name, then the head, each
 * reader slot, the handled position and the write under way. Last, it walks every record from the
 * lowest of those positions up to the head. The first step that fails returns its reason in words,
 * and an empty string means every step passed.
 */
#include "ipc/RingCheck.h"

#include "ipc/RingLayout.h"
#include "platform/Crc32c.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ring {

// Works on a copy with check set to 0, so the stored check never feeds into its own CRC, which is
// seeded with 0 over the whole struct.
uint32_t FixedCheck(const SFixed& fixed) {
    SFixed copy;
    std::memcpy(&copy, &fixed, sizeof copy);
    copy.check = 0;
    return platform::Crc32c(0, &copy, sizeof copy);
}

uint32_t RecordCheck(const SRecordHeader& header, const unsigned char* bytes) {
    // A pad's bytes are whatever was there before: only its header counts.
    const std::size_t length = header.kind == kPad ? 0 : header.length;
    // Either branch hashes the header as if its check were 0. A header whose check is already 0 is
    // hashed in place, and any other through a zeroed copy.
    if (header.check == 0)
        return platform::Crc32cOfParts(&header, sizeof header, bytes, length);
    SRecordHeader copy = header;
    copy.check = 0;
    return platform::Crc32cOfParts(&copy, sizeof copy, bytes, length);
}

// Rebuilds the name as the header keeps it: at most kNameBytes - 1 = 63 bytes of processName, then
// zeros. A 70-character name is therefore compared by its first 63 characters, and all 64 bytes,
// trailing zeros included, must match.
bool SameName(const char* kept, const std::string& processName) {
    char expected[kNameBytes] = {};
    std::memcpy(expected, processName.data(), std::min(processName.size(), kNameBytes - 1));
    return std::memcmp(kept, expected, kNameBytes) == 0;
}

std::string RingProblem(const unsigned char* map, uint64_t size, uint32_t owner,
                        const std::string& processName) {
    if (size < kHeaderBytes)
        return "shorter than its header";
    const auto* header = reinterpret_cast<const SHeader*>(map);
    const SFixed& fixed = header->fixed;
    if (std::memcmp(fixed.magic, kMagic, sizeof kMagic) != 0)
        return "not a ring (its first bytes)";
    if (fixed.version != kVersion)
        return "version " + std::to_string(fixed.version) + ", not " + std::to_string(kVersion);
    if (fixed.check != FixedCheck(fixed))
        return "its header fails its check";
    if (fixed.headerBytes != kHeaderBytes)
        return "a header of " + std::to_string(fixed.headerBytes) + " bytes";
    const uint64_t capacity = fixed.capacity;
    if (capacity == 0 || capacity % kHeaderBytes != 0 || capacity != size - kHeaderBytes)
        return "a size of " + std::to_string(size) + " bytes for a capacity of " +
               std::to_string(capacity);
    if (fixed.owner != owner)
        return "made by user " + std::to_string(fixed.owner);
    if (!SameName(fixed.name, processName))
        return "made for another process name";

    // Every record starts on a multiple of kAlign (8), so a head that is not one cannot follow a
    // record.
    const uint64_t head = header->producer.head.load();
    if (head % kAlign != 0)
        return "its head is not on a record";
    std::vector<uint64_t> positions; // of the active readers
    for (std::size_t i = 0; i < kReaders; ++i) {
        const SSlot& slot = header->slots[i];
        const uint32_t state = slot.state.load();
        // Slot 0 is the writer and must be active. States above kGaveUp are unknown. Absent and
        // given-up slots hold no position and are skipped.
        if (state > kGaveUp || (i == 0 && state != kActive))
            return "reader " + std::to_string(i) + " in no known state";
        if (state != kActive)
            continue;
        const uint64_t position = slot.position.load();
        // An active reader is never ahead of the head and at most one capacity behind it. With
        // capacity 65536 and head 100000, only multiples of 8 from 34464 to 100000 pass.
        if (position > head || head - position > capacity || position % kAlign != 0)
            return "reader " + std::to_string(i) + " is not within the ring";
        positions.push_back(position);
    }
    const SWrite& write = header->write;
    const uint64_t first = write.first.load(), end = write.end.load();
    if (write.pathLength.load() > kPathBytes)
        return "the writer's file name is too long";
    const uint64_t writer = header->slots[0].position.load();
    const uint64_t handled = write.handled.load();
    // The writer's slot holds what was handled until the removal check and the hash are done
    // with it: it never passes the handled position.
    if (handled < writer || handled > head || handled % kAlign != 0)
        return "the handled position is not within the ring";
    positions.push_back(handled);
    // A write that began at or after the handled position is the one under way; one before it
    // is over (its records were handled).
    if (end > first && first >= handled) {
        if (end > head)
            return "the writer's write passes the head";
        positions.push_back(first);
        positions.push_back(end);
    }
    // Sorted, the positions are met in the order the walk reaches them, so onRecord counts how
    // many fell on a record's beginning. The walk starts at the lowest, the oldest data any of
    // them still needs.
    std::sort(positions.begin(), positions.end());
    std::size_t onRecord = 0; // positions found at a record's beginning
    uint64_t at = positions.empty() ? head : positions.front();
    const unsigned char* data = map + kHeaderBytes;
    while (at < head) {
        while (onRecord < positions.size() && positions[onRecord] == at)
            ++onRecord;
        // Stream positions only grow, and a record's place in the data area is its position modulo
        // capacity.
        const uint64_t offset = at % capacity;
        // For example, with capacity 65536 and offset 65520, only 16 bytes are left, fewer than
        // the 48 a header needs.
        if (capacity - offset < sizeof(SRecordHeader)) {
            at += capacity - offset; // no room for a header: the next is at the beginning
            continue;
        }
        SRecordHeader record;
        std::memcpy(&record, data + offset, sizeof record);
        const std::string where = " at " + std::to_string(at);
        // The record's own position field must equal the stream position where it was found, which
        // tells it apart from stale bytes of an earlier lap.
        if (record.position != at)
            return "the record" + where + " is not the one written there";
        if (record.kind < kDatagram || record.kind > kTally)
            return "the record" + where + " is of no known kind";
        // Pads are exempt because their length only fills the area up to its end.
        if (record.kind != kPad && record.length > kMaxLength)
            return "the record" + where + " is too long";
        const uint64_t bytes = RecordBytes(record.length);
        // RecordBytes rounds the header plus the bytes up to 8: a 10-byte datagram takes 48 + 10 =
        // 58, rounded to 64. The record must fit before the area wraps and must not pass the head.
        if (bytes > capacity - offset || bytes > head - at)
            return "the record" + where + " passes its room";
        if (record.check != RecordCheck(record, data + offset + sizeof record))
            return "the record" + where + " fails its check";
        at += bytes;
    }
    while (onRecord < positions.size() && positions[onRecord] == at)
        ++onRecord;
    // The walk must land exactly on the head, and every sorted position must have matched some
    // record's beginning. A position that falls inside a record is stepped over and leaves
    // onRecord short.
    if (at != head || onRecord != positions.size())
        return "a reader stands inside a record";
    return "";
}

} // namespace ring
