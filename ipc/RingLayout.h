// The datagram ring's file as it lies in memory (docs/ring.md): one page of header, then the
// data area of records. Shared with the process that comes next, so every field has a fixed
// size and place; the moving parts are lock-free atomics, each group in a cache line of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ring {

constexpr char kMagic[8] = {'D', 'A', 'X', 'R', 'I', 'N', 'G', '\0'};
constexpr uint32_t kVersion = 3;
constexpr uint32_t kHeaderBytes = 4096;
constexpr std::size_t kReaders = 4;      // slot 0 the writer; 1 to 3 readers that yield
constexpr std::size_t kHashSlot = 1;     // the checksum's hash, a reader that yields
constexpr std::size_t kNameBytes = 64;   // the process name, NUL-padded
constexpr std::size_t kPathBytes = 2048; // the writer's file, NUL-padded
constexpr uint32_t kMaxLength = 65535;   // the largest datagram or command a record holds
constexpr uint64_t kAlign = 8;           // records start at multiples of this

// What a record holds.
enum EKind : uint16_t {
    kDatagram = 1, // a datagram of the data port
    kCommand = 2,  // a command sentence, with the data socket's drops around it in the marks
    kPad = 3,      // fills the rest of the data area: the next record is at its beginning
    kTally = 4,    // datagrams refused, their count in mark 0
};

// A reader slot's state.
enum EState : uint32_t {
    kAbsent = 0, // no reader
    kActive = 1, // reads; the ring keeps what it has not passed
    kGaveUp = 2, // a reader that yields was told to give up its place
};

// Fixed at creation; covered by the header check.
struct SFixed {
    char magic[8];
    uint32_t version;
    uint32_t headerBytes;
    uint64_t capacity; // bytes of the data area, whole pages
    uint32_t owner;    // uid that made it
    uint32_t check;    // CRC-32C of this struct with check 0
    char name[kNameBytes];
};

struct alignas(64) SProducer {
    std::atomic<uint64_t> head; // stream position after the last published record
    // Datagrams taken off the sockets and not in a record published, each word tagged with the
    // head it goes with (HandWord): a publication stores the count for its new head in the
    // other word before it moves the head, so that a kill between the two leaves one word that
    // matches the head whichever store it came after.
    std::atomic<uint64_t> hand[2];
};

// A count of datagrams in hand (at most kHandMask) beside the head it goes with: one store.
// Only the head's low 48 bits are kept, which tells it from the head before (a publication
// never spans 2^48 bytes).
constexpr uint64_t kHandMask = 0xffff;
constexpr uint64_t HandWord(uint64_t head, uint64_t count) {
    return head << 16 | (count < kHandMask ? count : kHandMask);
}
// A word that goes with no head: records start at multiples of kAlign, so no head is odd.
constexpr uint64_t kNoHand = HandWord(1, 0);
// True, with its count, when word goes with head.
inline bool HandFor(uint64_t word, uint64_t head, uint64_t& count) {
    if ((word >> 16) != (head & ((uint64_t{1} << 48) - 1)))
        return false;
    count = word & kHandMask;
    return true;
}

struct alignas(64) SSlot {
    std::atomic<uint32_t> state;    // EState
    std::atomic<uint32_t> holds;    // 1: the ring never passes it (the writer)
    std::atomic<uint64_t> position; // the first record it has not passed
};

// The writer's account: how far records were handled, the write under way and its file.
struct alignas(64) SWrite {
    // Every record before it was handled (written, its command's job returned, disregarded):
    // the writer's slot trails it by what the removal check and the hash still hold.
    std::atomic<uint64_t> handled;
    std::atomic<uint64_t> first;  // the records [first, end) are being written
    std::atomic<uint64_t> end;    // first == end: no write under way
    std::atomic<uint64_t> offset; // the file's length before that write
    std::atomic<uint64_t> device; // the file: st_dev
    std::atomic<uint64_t> inode;  // st_ino; 0: no file
    std::atomic<int64_t> born;    // its birth time (ns); 0: not kept by the file system
    std::atomic<uint32_t> pathLength;
    char path[kPathBytes];
};

struct SHeader {
    SFixed fixed;
    SProducer producer;
    SSlot slots[kReaders];
    SWrite write;
};
static_assert(sizeof(SHeader) <= kHeaderBytes, "the header is one page");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared between processes");

// Every record begins so; its bytes follow.
struct SRecordHeader {
    uint32_t length;   // bytes that follow
    uint16_t kind;     // EKind
    uint16_t flags;    // 0
    uint32_t check;    // RecordCheck
    uint32_t reserved; // 0
    uint64_t position; // its own stream position
    int64_t time;      // kernel receive time, ns since the epoch; 0: not known
    uint64_t marks[2]; // a command's drops before and after; a tally's count in marks[0]
};
static_assert(sizeof(SRecordHeader) == 48, "the record format");

// Bytes a record of length bytes takes in the data area.
constexpr uint64_t RecordBytes(uint64_t length) {
    return (sizeof(SRecordHeader) + length + kAlign - 1) / kAlign * kAlign;
}

// Room the datagrams leave free for what must not be refused behind them: commands may fill it
// all (the largest command twice over), the tally of refused datagrams half of it.
constexpr uint64_t kCommandRoom = 2 * RecordBytes(kMaxLength);

// The record's check: CRC-32C of its header (check as 0), then of the three thirds of its bytes
// computed side by side, chained; a pad's bytes are not covered.
uint32_t RecordCheck(const SRecordHeader& header, const unsigned char* bytes);

// The header check of fixed.
uint32_t FixedCheck(const SFixed& fixed);

} // namespace ring
