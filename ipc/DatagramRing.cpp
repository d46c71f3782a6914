/*
 * Keeps a ring of records in a mapped file, or in this process's private memory when no file can
 * be had. Opening either lays out a fresh header or, when an existing file passes RingProblem,
 * adopts it and records what the last process left. One producer appends records at m_next,
 * wrapping with pads, taking file pages ahead in chunks and refusing when the readers' slots leave
 * no room; Publish then moves the shared head and signals sleepers. Readers walk from their cursor
 * to the head with RecordAt, skipping pads, and Pass stores their slot position, which Refresh
 * reads back to set the producer's limit. Slot 0 is the writer: its passes also move the handled
 * position, and Writing and WritingTo store its file writes for a later Adopt to report.
 */
#include "ipc/DatagramRing.h"

#include "ipc/RingCheck.h"
#include "ipc/YieldingRead.h"

#include <algorithm>
#include <cstring>

namespace {

// Capacity is rounded to this many bytes, and Trim keeps pages from a boundary of it.
constexpr uint64_t kPage = 4096;
// Pages are taken from the memory file system this far ahead of the writing, one call each.
constexpr uint64_t kChunk = uint64_t{1} << 20;
// The least data area: room for the largest record and then some.
constexpr uint64_t kLeastCapacity = uint64_t{1} << 20;

// Never below kLeastCapacity, then rounded up: 5000 bytes becomes 1048576, and 1048577 becomes
// 1048576 + 4096.
uint64_t WholePages(uint64_t bytes) {
    bytes = std::max(bytes, kLeastCapacity);
    return (bytes + kPage - 1) / kPage * kPage;
}

// Whole mebibytes, rounded down: 1.5 MiB reads as "1 MiB".
std::string MiB(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

std::unique_ptr<CDatagramRing> CDatagramRing::Open(const std::string& processName,
                                                   uint64_t capacity, const Tell& tell) {
    std::string why;
    const std::string directory = platform::RingDirectory(why);
    // An empty directory means none can be used; why then holds the reason for the warning.
    if (directory.empty()) {
        if (tell)
            tell("\n\tWARNING: The datagram queue is kept in this process's memory only, so a "
                 "kill loses what waits in it: no private directory on a memory file system (" +
                 why + ")");
        return InMemory(processName, capacity);
    }
    return OpenAt(platform::RingPath(directory, processName), processName, capacity, tell);
}

std::unique_ptr<CDatagramRing> CDatagramRing::OpenAt(const std::string& path,
                                                     const std::string& processName,
                                                     uint64_t capacity, const Tell& tell) {
    // Rounded here so the size compared with a kept ring's capacity is the one Format would store.
    capacity = WholePages(capacity);
    auto say = [&](const std::string& text) {
        if (tell)
            tell("\n\tWARNING: " + text);
    };
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<CDatagramRing> ring(new CDatagramRing());
    // Each attempt that removes or sets aside the file tries the open again; after three such
    // attempts the ring falls back to memory.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string problem;
        const auto opened = ring->m_file.Open(path, ring::kHeaderBytes + capacity, problem);
        // A new file: its header is laid out afresh, so there is nothing left to report.
        if (opened == platform::RingFile::EOpen::Created) {
            ring->Attach(ring->m_file.Data(), ring->m_file.Size());
            ring->Format(processName);
            return ring;
        }
        if (opened == platform::RingFile::EOpen::Opened) {
            // The file must pass RingProblem for this user and process name before any header
            // field is trusted; a non-empty problem falls through to the set-aside branch below.
            problem = ring::RingProblem(ring->m_file.Data(), ring->m_file.Size(),
                                        platform::RingFile::User(), processName);
            if (problem.empty()) {
                const auto* header = reinterpret_cast<const ring::SHeader*>(ring->m_file.Data());
                const uint64_t kept = header->fixed.capacity;
                const uint64_t head = header->producer.head.load();
                // Empty means the writer's slot stands at the head and no hand word counts
                // datagrams taken and not published.
                uint64_t inHand = 0;
                for (const auto& word : header->producer.hand)
                    ring::HandFor(word.load(), head, inHand);
                const bool empty = header->slots[0].position.load() == head && inHand == 0;
                // The size changes only when nothing would be lost: the file is removed and the
                // next attempt creates it at the size asked for.
                if (kept != capacity && empty) {
                    // Nothing in it: made again at the size asked for.
                    ring->m_file.Close();
                    platform::RingFile::Remove(path);
                    continue;
                }
                // A ring that still holds records keeps its old size; Attach takes the capacity
                // from the mapping, not from the request.
                if (kept != capacity)
                    say("The datagram queue " + path + " keeps its size of " + MiB(kept) +
                        " instead of " + MiB(capacity) +
                        " until a start finds it empty: it holds datagrams not yet written");
                ring->Attach(ring->m_file.Data(), ring->m_file.Size());
                ring->Adopt();
                return ring;
            }
        }
        // A file that failed the check, or one the open refused, is moved out of the way and the
        // open is tried again.
        if (opened == platform::RingFile::EOpen::Opened ||
            opened == platform::RingFile::EOpen::Refused) {
            const std::string aside = ring->m_file.SetAside(path);
            say("The datagram queue " + path + " is not trusted and was " +
                (aside.empty() ? std::string("removed") : "set aside as " + aside) +
                "; what it held is not written");
            say("Reason: " + problem);
            continue;
        }
        // Any other outcome of the open gives up on a file at once.
        say("The datagram queue is kept in this process's memory only, so a kill loses what "
            "waits in it: " +
            path + ": " + problem);
        return InMemory(processName, capacity);
    }
    // Reached only when all three attempts ended by going round again.
    say("The datagram queue is kept in this process's memory only: " + path + " could not be made");
    return InMemory(processName, capacity);
}

std::unique_ptr<CDatagramRing> CDatagramRing::InMemory(const std::string& processName,
                                                       uint64_t capacity) {
    capacity = WholePages(capacity);
    std::unique_ptr<CDatagramRing> ring(new CDatagramRing());
    // Header plus data area in private memory; nullptr when it cannot be mapped, which Open and
    // OpenAt then return through their fallbacks.
    if (!ring->m_file.MapPrivate(ring::kHeaderBytes + capacity))
        return nullptr;
    ring->Attach(ring->m_file.Data(), ring->m_file.Size());
    ring->Format(processName);
    // With this set, Append never calls AllocateTo and Trim's GiveBack is the only thing that
    // clears it.
    ring->m_allocAll = true; // the process's own memory: a page comes when it is touched
    return ring;
}

CDatagramRing::~CDatagramRing() = default;

// The data area is everything after the fixed-size header.
void CDatagramRing::Attach(unsigned char* base, uint64_t bytes) {
    m_header = reinterpret_cast<ring::SHeader*>(base);
    m_data = base + ring::kHeaderBytes;
    m_capacity = bytes - ring::kHeaderBytes;
}

void CDatagramRing::Format(const std::string& processName) {
    // Zeroing first leaves every field not set below at 0, the head and the handled position
    // included.
    std::memset(static_cast<void*>(m_header), 0, ring::kHeaderBytes);
    ring::SFixed& fixed = m_header->fixed;
    std::memcpy(fixed.magic, ring::kMagic, sizeof fixed.magic);
    fixed.version = ring::kVersion;
    fixed.headerBytes = ring::kHeaderBytes;
    fixed.capacity = m_capacity;
    fixed.owner = platform::RingFile::User();
    // At most kNameBytes - 1 bytes, so the zeroed header keeps a terminating zero.
    std::memcpy(fixed.name, processName.data(), std::min(processName.size(), ring::kNameBytes - 1));
    fixed.check = ring::FixedCheck(fixed);
    // The empty hand lies in word 0 with head 0; word 1 is marked unused.
    m_header->producer.hand[0].store(ring::HandWord(0, 0));
    m_header->producer.hand[1].store(ring::kNoHand);
    m_handWord = 0;
    // The writer's slot holds its place from the start, so the producer never overwrites what it
    // has not passed.
    m_header->slots[0].holds.store(1);
    m_header->slots[0].position.store(0);
    // State goes last with release: a thread that sees the slot active also sees its position.
    m_header->slots[0].state.store(ring::kActive, std::memory_order_release);
}

void CDatagramRing::Adopt() {
    const uint64_t head = m_header->producer.head.load();
    const uint64_t writer = m_header->slots[0].position.load();
    const uint64_t handled = m_header->write.handled.load();
    m_left.handled = handled;
    m_left.bytes = head - handled;
    m_left.firstDatagram = head;
    uint64_t firstRecord = head; // the first record not handled
    // Walks from the handled position to the head, jumping to the next lap when fewer bytes than a
    // header are left before the end of the data area (Append leaves such a tail unwritten), and
    // counting records that are not pads.
    for (uint64_t at = handled; at < head;) {
        const uint64_t offset = at % m_capacity;
        if (m_capacity - offset < sizeof(ring::SRecordHeader)) {
            at += m_capacity - offset;
            continue;
        }
        const ring::SRecordHeader* record = At(at);
        if (record->kind != ring::kPad) {
            ++m_left.records;
            firstRecord = std::min(firstRecord, at);
            if (record->kind == ring::kDatagram)
                m_left.firstDatagram = std::min(m_left.firstDatagram, at);
        }
        at += ring::RecordBytes(record->length);
    }
    // The unpublished count comes from the first hand word that HandFor accepts for the head.
    for (const auto& word : m_header->producer.hand)
        if (ring::HandFor(word.load(), head, m_left.unpublished))
            break;
    // Told once: this process's hand begins empty.
    m_header->producer.hand[0].store(ring::HandWord(head, 0));
    m_header->producer.hand[1].store(ring::kNoHand);
    m_handWord = 0;
    const ring::SWrite& write = m_header->write;
    m_left.first = write.first.load();
    m_left.end = write.end.load();
    m_left.offset = write.offset.load();
    // Writes go in order, each one of the first record not handled; one that began elsewhere
    // is over, or is not the writer's.
    m_left.writing = m_left.first == firstRecord && m_left.end > m_left.first;
    m_left.device = write.device.load();
    m_left.inode = write.inode.load();
    m_left.born = write.born.load();
    // The path is taken only when a file was named, and never longer than kPathBytes whatever
    // length was stored.
    if (m_left.inode != 0)
        m_left.path.assign(write.path,
                           std::min<std::size_t>(write.pathLength.load(), ring::kPathBytes));
    // The writer's slot holds its place again, now for this process.
    m_header->slots[0].holds.store(1);
    // The readers that yield went with the last process: their places are free.
    for (std::size_t i = 1; i < ring::kReaders; ++i)
        if (m_header->slots[i].state.load() == ring::kActive)
            m_header->slots[i].state.store(ring::kGaveUp);
    // The producer goes on at the old head, and the limit starts at the writer's position, so
    // records the last process left are not overwritten until the writer passes them.
    m_next = head;
    m_trimmedAt = head;
    m_limit = writer;
    // No pages counted as taken yet: the first Append asks for them from the head on.
    m_allocFrom = m_allocTo = head;
    m_readers[0].cursor = writer;
}

// The stored word pairs the current head with the count, so a kill before the next Publish leaves
// these datagrams counted as unpublished for Adopt.
void CDatagramRing::Taken(uint32_t count) {
    if (count == 0)
        return;
    m_hand += count;
    // The head is the producer's own: what it published last.
    const uint64_t head = m_header->producer.head.load(std::memory_order_relaxed);
    m_header->producer.hand[m_handWord].store(ring::HandWord(head, m_hand),
                                              std::memory_order_release);
}

void CDatagramRing::HandedOn(uint32_t count) {
    // Stops at zero: handing on more than was taken leaves an empty hand.
    m_hand -= std::min<uint64_t>(m_hand, count);
}

bool CDatagramRing::Append(uint16_t kind, const unsigned char* bytes, uint32_t length, int64_t time,
                           uint64_t mark0, uint64_t mark1) {
    if (length > ring::kMaxLength)
        return false;
    // A record never splits across the end of the data area: with the offset at 1048000 of 1048576
    // and need 1000, skip is 576 and the record begins at offset 0 of the next lap.
    const uint64_t need = ring::RecordBytes(length);
    const uint64_t offset = m_next % m_capacity;
    const uint64_t skip = m_capacity - offset < need ? m_capacity - offset : 0;
    // A full ring still takes the commands that come, and the count of what it refused.
    const uint64_t keep = kind == ring::kCommand ? 0
                          : kind == ring::kTally ? ring::kCommandRoom / 2
                                                 : ring::kCommandRoom;
    // The cached limit is tried first; only when it leaves no room are the slots read again (which
    // may revoke yielding readers), and the room checked once more.
    if (m_next + skip + need + keep > m_limit + m_capacity) {
        Refresh(skip + need + keep);
        if (m_next + skip + need + keep > m_limit + m_capacity)
            return false;
    }
    // Pages are needed up to the record's end only, not for the room kept back.
    if (m_next + skip + need > m_allocTo && !m_allocAll && !AllocateTo(m_next + skip + need))
        return false;
    // A tail too short for a header stays unwritten; readers jump over it by its offset alone.
    if (skip >= sizeof(ring::SRecordHeader)) {
        ring::SRecordHeader pad{};
        pad.length = static_cast<uint32_t>(skip - sizeof pad);
        pad.kind = ring::kPad;
        pad.position = m_next;
        pad.check = ring::RecordCheck(pad, nullptr);
        std::memcpy(m_data + offset, &pad, sizeof pad);
    }
    m_next += skip;
    unsigned char* at = m_data + m_next % m_capacity;
    ring::SRecordHeader header{};
    header.length = length;
    header.kind = kind;
    header.position = m_next;
    header.time = time;
    header.marks[0] = mark0;
    header.marks[1] = mark1;
    if (length != 0)
        std::memcpy(at + sizeof header, bytes, length);
    // The check covers the header fields and the payload, which is already in place; the header is
    // copied in after it.
    header.check = ring::RecordCheck(header, at + sizeof header);
    std::memcpy(at, &header, sizeof header);
    m_next += need;
    return true;
}

// Two passes over the slots: the first finds the lowest position among active slots that hold
// their place and whether need fits in front of it; the second lowers the limit to each yielding
// reader's position, or, when need fits before the holders but not before that reader, revokes the
// reader and wakes it so it sees GaveUp.
void CDatagramRing::Refresh(uint64_t need) {
    uint64_t holding = m_next;
    for (std::size_t i = 0; i < ring::kReaders; ++i) {
        const ring::SSlot& slot = m_header->slots[i];
        if (slot.state.load(std::memory_order_acquire) == ring::kActive &&
            slot.holds.load(std::memory_order_relaxed))
            holding = std::min(holding, slot.position.load(std::memory_order_acquire));
    }
    const bool fits = m_next + need <= holding + m_capacity;
    uint64_t limit = holding;
    for (std::size_t i = 0; i < ring::kReaders; ++i) {
        ring::SSlot& slot = m_header->slots[i];
        if (slot.state.load(std::memory_order_acquire) != ring::kActive ||
            slot.holds.load(std::memory_order_relaxed))
            continue;
        const uint64_t position = slot.position.load(std::memory_order_acquire);
        if (fits && m_next + need > position + m_capacity) {
            // It would make the receiver refuse: it gives up its place instead.
            uint32_t active = ring::kActive;
            // When the exchange fails the slot's state changed meanwhile; its position is then
            // still counted in the limit.
            if (slot.state.compare_exchange_strong(active, ring::kGaveUp,
                                                   std::memory_order_acq_rel)) {
                Wake(i);
                continue;
            }
        }
        limit = std::min(limit, position);
    }
    // With no active holder, holding starts at m_next, so only yielding readers can lower the
    // limit.
    m_limit = limit;
}

// Pages run from where those taken end up to kChunk past to; once that span would cover a whole
// lap the entire data area is taken once. With capacity 8 MiB, nothing taken and to = 100, one
// call takes data bytes [0, 1 MiB + 100).
bool CDatagramRing::AllocateTo(uint64_t to) {
    // Private memory takes pages by being touched, so nothing is asked for.
    if (m_allocAll || to <= m_allocTo || !m_file.IsFile())
        return true;
    const uint64_t from = std::max(m_allocTo, m_allocFrom);
    const uint64_t until = std::max(to, from) + kChunk;
    if (until - m_allocFrom >= m_capacity) {
        if (m_file.Allocate(ring::kHeaderBytes, m_capacity) != 0)
            return false;
        m_allocAll = true;
        return true;
    }
    const uint64_t start = from % m_capacity;
    const uint64_t bytes = until - from;
    // A span that crosses the end of the data area is taken in two calls: to the end, then from
    // offset 0.
    const uint64_t first = std::min(bytes, m_capacity - start);
    if (m_file.Allocate(ring::kHeaderBytes + start, first) != 0)
        return false;
    if (bytes > first && m_file.Allocate(ring::kHeaderBytes, bytes - first) != 0)
        return false;
    m_allocTo = until;
    return true;
}

void CDatagramRing::Publish() {
    ring::SProducer& producer = m_header->producer;
    const uint64_t head = producer.head.load(std::memory_order_relaxed);
    // No new records: only the count in hand is refreshed, in the word that goes with the current
    // head.
    if (m_next == head) {
        producer.hand[m_handWord].store(ring::HandWord(head, m_hand), std::memory_order_release);
    } else {
        // The count for the new head first, in the other word: the head's store (sequentially
        // consistent, so neither store passes the other) then picks it.
        m_handWord ^= 1;
        producer.hand[m_handWord].store(ring::HandWord(m_next, m_hand), std::memory_order_release);
        producer.head.store(m_next, std::memory_order_seq_cst);
    }
    // The flag load pairs with Wait's seq_cst store of it before its look at the head: either the
    // reader sees the new head or this sees its flag.
    for (std::size_t i = 0; i < ring::kReaders; ++i)
        if (m_readers[i].sleeping.load(std::memory_order_seq_cst))
            m_readers[i].wake.Signal();
}

// Only when more than two chunks went by since the last trim, everything appended is published,
// and every active slot stands at m_next. With capacity 8 MiB and the offset at 3 MiB + 100, it
// keeps [3 MiB, 4 MiB) and gives back [0, 3 MiB) and [4 MiB, 8 MiB).
bool CDatagramRing::Trim() {
    if (m_next - m_trimmedAt <= 2 * kChunk)
        return false; // too little was written since the last to be worth the calls
    if (m_header->producer.head.load(std::memory_order_relaxed) != m_next)
        return false;
    for (std::size_t i = 0; i < ring::kReaders; ++i) {
        const ring::SSlot& slot = m_header->slots[i];
        if (slot.state.load(std::memory_order_acquire) == ring::kActive &&
            slot.position.load(std::memory_order_acquire) != m_next)
            return false;
    }
    const uint64_t offset = m_next % m_capacity;
    const uint64_t keepFrom = offset / kPage * kPage;
    const uint64_t keep = std::min(kChunk, m_capacity - keepFrom);
    GiveBack(0, keepFrom);
    GiveBack(keepFrom + keep, m_capacity - keepFrom - keep);
    m_allocFrom = m_next - (offset - keepFrom);
    m_allocTo = m_allocFrom + keep;
    // Pages must be asked for again after this, even in a ring that had them all.
    m_allocAll = false;
    m_trimmedAt = m_next;
    return true;
}

void CDatagramRing::GiveBack(uint64_t from, uint64_t bytes) {
    if (bytes == 0)
        return;
    m_file.GiveBack(ring::kHeaderBytes + from, bytes);
}

uint64_t CDatagramRing::BytesQueued() const {
    // m_next counts appended records not yet published, so this is the producer thread's look.
    return m_next - m_header->slots[0].position.load(std::memory_order_acquire);
}

void CDatagramRing::Join(std::size_t slot, bool holds, bool fromLast) {
    ring::SSlot& s = m_header->slots[slot];
    // A fresh join, or a slot that lost its place, starts at the head; for slot 0 everything
    // before the head is then marked handled, since the writer will not see it.
    if (!fromLast || s.state.load() != ring::kActive) {
        const uint64_t head = m_header->producer.head.load(std::memory_order_acquire);
        if (slot == 0) // nothing before the head is left for it to handle
            Handled(head);
        s.position.store(head, std::memory_order_release);
    } else if (slot == 0 && s.position.load() < HandledAt()) {
        // What the last process handled and still held (for its removal check and its hash)
        // went with it: the writer goes on from the first record it did not handle.
        s.position.store(HandledAt(), std::memory_order_release);
    }
    s.holds.store(holds ? 1 : 0, std::memory_order_relaxed);
    // State last with release, so the producer that sees the slot active reads this position.
    s.state.store(ring::kActive, std::memory_order_release);
    m_readers[slot].cursor = s.position.load(std::memory_order_relaxed);
}

void CDatagramRing::Leave(std::size_t slot) {
    // The writer's slot is never freed, so the producer keeps to its position.
    if (slot != 0)
        m_header->slots[slot].state.store(ring::kAbsent, std::memory_order_release);
}

bool CDatagramRing::Read(std::size_t slot, SRecord& record) {
    if (slot == 0)
        return ReadRecord(slot, record);
    // A reader that yields may be told to give up while it reads: what it read is then
    // discarded (GaveUp), so a producer overwriting it is no fault, as with a sequence lock.
    CYieldingRead yielding;
    return ReadRecord(slot, record);
}

bool CDatagramRing::ReadRecord(std::size_t slot, SRecord& record) {
    const bool found = RecordAt(m_readers[slot].cursor, record);
    // On failure the cursor moves to where RecordAt stopped, so pads already passed over are not
    // walked again.
    m_readers[slot].cursor = found ? record.end : record.position;
    return found;
}

bool CDatagramRing::RecordAt(uint64_t position, SRecord& record) const {
    // Only bytes before the acquired head are read; Publish's head store makes the records before
    // it visible.
    const uint64_t head = m_header->producer.head.load(std::memory_order_acquire);
    uint64_t at = position;
    while (at < head) {
        const uint64_t offset = at % m_capacity;
        if (m_capacity - offset < sizeof(ring::SRecordHeader)) {
            at += m_capacity - offset;
            continue;
        }
        ring::SRecordHeader header;
        std::memcpy(&header, m_data + offset, sizeof header);
        const uint64_t end = at + ring::RecordBytes(header.length);
        if (header.kind == ring::kPad) {
            at = end;
            continue;
        }
        record.kind = header.kind;
        // A pointer into the mapping, valid while the slot has not passed the record.
        record.bytes = m_data + offset + sizeof header;
        record.length = header.length;
        record.time = header.time;
        record.marks[0] = header.marks[0];
        record.marks[1] = header.marks[1];
        record.position = at;
        record.end = end;
        return true;
    }
    record.position = at; // where the next will be
    return false;
}

void CDatagramRing::Pass(std::size_t slot, uint64_t position) {
    // What the writer passes it has handled: its slot never stands past the handled position.
    if (slot == 0 && position > HandledAt())
        Handled(position);
    m_header->slots[slot].position.store(position, std::memory_order_release);
}

bool CDatagramRing::GaveUp(std::size_t slot) const {
    return m_header->slots[slot].state.load(std::memory_order_acquire) == ring::kGaveUp;
}

void CDatagramRing::Wait(std::size_t slot) {
    SReader& reader = m_readers[slot];
    reader.sleeping.store(true, std::memory_order_seq_cst);
    // The flag is set before the head is looked at, pairing with Publish's look at the flag after
    // its head store; a revoked reader does not sleep.
    if (m_header->producer.head.load(std::memory_order_seq_cst) == reader.cursor && !GaveUp(slot))
        reader.wake.Wait();
    reader.sleeping.store(false, std::memory_order_relaxed);
}

void CDatagramRing::Wake(std::size_t slot) {
    m_readers[slot].wake.Signal();
}

bool CDatagramRing::Sleeping(std::size_t slot) const {
    return m_readers[slot].sleeping.load(std::memory_order_acquire);
}

void CDatagramRing::Writing(uint64_t first, uint64_t end, uint64_t offset) {
    ring::SWrite& write = m_header->write;
    // In this order: a kill between any two leaves either no write under way or this one.
    write.offset.store(offset, std::memory_order_relaxed);
    write.end.store(end, std::memory_order_release);
    write.first.store(first, std::memory_order_release);
}

void CDatagramRing::WritingTo(uint64_t device, uint64_t inode, int64_t born,
                              const std::string& path) {
    ring::SWrite& write = m_header->write;
    // Cleared first and stored last with release: a nonzero inode comes with its path, device and
    // birth time, and a kill in between leaves inode 0, read as no file.
    write.inode.store(0, std::memory_order_release);
    if (inode == 0 || path.size() > ring::kPathBytes)
        return; // a path that does not fit names no file
    std::memcpy(write.path, path.data(), path.size());
    write.pathLength.store(static_cast<uint32_t>(path.size()), std::memory_order_relaxed);
    write.device.store(device, std::memory_order_relaxed);
    write.born.store(born, std::memory_order_relaxed);
    write.inode.store(inode, std::memory_order_release);
}
