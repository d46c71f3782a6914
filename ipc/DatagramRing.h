// The queue between the receiving thread and its readers (the writer first): a ring of records
// in a file on a memory file system that the next process of the same name maps again, so that
// what was taken off the sockets outlives a kill (docs/ring.md). One thread appends and
// publishes; each reader reads records in place and passes them. No lock and no allocation on
// the way: the receiving thread's only shared writes are the head once per round, and a
// reader's its position.
#pragma once

#include "ipc/RingLayout.h"
#include "platform/RingFile.h"
#include "platform/WakeEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CDatagramRing {
  public:
    // Warnings of the opening ("\n\tWARNING: ..." lines).
    using Tell = std::function<void(const std::string& line)>;

    // One record as a reader finds it, in place.
    struct SRecord {
        uint16_t kind = 0;                    // ring::EKind
        const unsigned char* bytes = nullptr; // length bytes in the mapping
        uint32_t length = 0;
        int64_t time = 0;       // kernel receive time (ns), 0: not known
        uint64_t marks[2] = {}; // see ring::SRecordHeader
        uint64_t position = 0;  // where it begins in the stream
        uint64_t end = 0;       // where the next begins: pass this once done with it
    };

    // What the last process left, as found at the opening.
    struct SLeft {
        uint64_t records = 0;       // records it had not handled (pads not counted)
        uint64_t bytes = 0;         // the stream bytes they span
        uint64_t handled = 0;       // where they begin: every record before was handled
        uint64_t firstDatagram = 0; // of them, the first datagram's position; head: none
        uint64_t unpublished = 0;   // datagrams it took off its sockets and did not publish
        bool writing = false;       // a write was under way: [first, end) at offset of the file;
                                    // first is the first record it had not handled
        uint64_t first = 0, end = 0, offset = 0;
        uint64_t device = 0, inode = 0; // the file it wrote to; inode 0: none
        int64_t born = 0;               // its birth time (ns), 0: not known
        std::string path;
    };

    // The ring of processName in the ring directory (platform::RingDirectory), of capacity bytes
    // (rounded up to whole pages) when it is made. Where no ring can be kept, or another live
    // process of the name holds it, one in this process's memory, with a warning through tell.
    static std::unique_ptr<CDatagramRing> Open(const std::string& processName, uint64_t capacity,
                                               const Tell& tell);
    // The same at path.
    static std::unique_ptr<CDatagramRing> OpenAt(const std::string& path,
                                                 const std::string& processName, uint64_t capacity,
                                                 const Tell& tell);
    // A ring in this process's memory only.
    static std::unique_ptr<CDatagramRing> InMemory(const std::string& processName,
                                                   uint64_t capacity);
    ~CDatagramRing();
    CDatagramRing(const CDatagramRing&) = delete;
    CDatagramRing& operator=(const CDatagramRing&) = delete;

    // True when the ring is a file the next process maps again.
    bool Lasting() const { return m_file.IsFile(); }
    const std::string& Path() const { return m_file.Path(); }
    uint64_t Capacity() const { return m_capacity; }
    const SLeft& Left() const { return m_left; }

    // --- The producer: one thread at a time; a second one takes over (a port move) only after
    // the first has published and handed over under a lock, which orders their appends.

    // A receive took count datagrams off a socket: one store, so that a kill before they are
    // in a published record leaves them counted for the next process to report.
    void Taken(uint32_t count);
    // count datagrams taken leave the hand, about to be appended (or not: what the records and
    // the tally say of them is theirs); the next Publish stores what is still in hand.
    void HandedOn(uint32_t count);
    // Appends a record (length <= ring::kMaxLength); false, nothing appended, when the readers
    // that hold their place leave no room, or the memory file system has no page for it. A
    // datagram leaves ring::kCommandRoom free, a tally half of it, a command none.
    bool Append(uint16_t kind, const unsigned char* bytes, uint32_t length, int64_t time,
                uint64_t mark0 = 0, uint64_t mark1 = 0);
    // Makes every record appended so far visible to the readers, and wakes those that sleep.
    void Publish();
    // When every reader has passed everything and more than a few MiB were written since the
    // last trim: gives back the pages of the ring but those the next records go to. True when
    // pages were given back.
    bool Trim();
    // Appended, published or not, and not yet passed by the writer (producer's thread).
    uint64_t BytesQueued() const;

    // --- Readers: slot 0 is the writer; each slot is read by one thread.

    // Takes slot. One that holds its place is never passed by the producer (the writer); one
    // that yields is told to give it up (GaveUp) rather than keep the producer from appending.
    // fromLast: go on from where the slot's reader stopped, if it still has its place (the
    // writer always has), else from the records published next. The readers that yield lose
    // their places when their process ends.
    void Join(std::size_t slot, bool holds, bool fromLast = false);
    // The slot is free again.
    void Leave(std::size_t slot);
    // The next published record after those read; false when there is none yet.
    bool Read(std::size_t slot, SRecord& record);
    // The reader is done with every record before position (slot 0: and has handled them).
    void Pass(std::size_t slot, uint64_t position);
    // A reader that yields was told to give up its place: what it read since its last Pass may
    // have been overwritten, so it checks this after using the bytes, before trusting what it
    // made of them. It Joins again to go on.
    bool GaveUp(std::size_t slot) const;
    // Sleeps until a record is published after those read, or Wake.
    void Wait(std::size_t slot);
    // Wakes the reader of slot (any thread).
    void Wake(std::size_t slot);
    // True while the reader of slot sleeps in Wait (any thread).
    bool Sleeping(std::size_t slot) const;
    // Where the producer has published up to (any thread); order: acquire, or seq_cst for a
    // look that must pair with the producer's look at a sleeper's flag.
    uint64_t Head(std::memory_order order = std::memory_order_acquire) const {
        return m_header->producer.head.load(order);
    }
    // Where the reader reads next.
    uint64_t ReadAt(std::size_t slot) const { return m_readers[slot].cursor; }
    // The published record at position or the first after it (a pad passed over), for a look
    // before reading; false when there is none.
    bool RecordAt(uint64_t position, SRecord& record) const;

    // --- The writer's account of its writes (slot 0's thread).

    // Every record before position has been handled: a start after a kill handles the records
    // from there. Slot 0 is never passed beyond it (the queue's pass keeps to it).
    void Handled(uint64_t position) {
        m_header->write.handled.store(position, std::memory_order_seq_cst);
    }
    // Where the records not yet handled begin (any thread).
    uint64_t HandledAt(std::memory_order order = std::memory_order_acquire) const {
        return m_header->write.handled.load(order);
    }

    // Records [first, end) are about to be written to the file at offset (its length now).
    void Writing(uint64_t first, uint64_t end, uint64_t offset);
    // The writer writes to this file from now on (born: its birth time, 0 when not known);
    // inode 0: none.
    void WritingTo(uint64_t device, uint64_t inode, int64_t born, const std::string& path);

  private:
    CDatagramRing() = default;
    // Lays out a fresh header over the mapping.
    void Format(const std::string& processName);
    // Takes over a checked header: the last process's account, the slots of readers that are gone.
    void Adopt();
    // Points the ring at a mapping of header and data area.
    void Attach(unsigned char* base, uint64_t bytes);
    // The oldest position the producer may not overwrite, revoking yielding readers that stand
    // in the way of need more bytes.
    void Refresh(uint64_t need);
    // Pages for the stream up to `to`; false when the file system has none.
    bool AllocateTo(uint64_t to);
    // Read's work.
    bool ReadRecord(std::size_t slot, SRecord& record);
    // Gives the pages of data area bytes [from, from + bytes) back.
    void GiveBack(uint64_t from, uint64_t bytes);
    ring::SRecordHeader* At(uint64_t position) const {
        return reinterpret_cast<ring::SRecordHeader*>(m_data + position % m_capacity);
    }

    // A reader's own, in this process.
    struct SReader {
        uint64_t cursor = 0;               // the next record to read
        std::atomic<bool> sleeping{false}; // in Wait
        platform::WakeEvent wake;          // what Wait sleeps on
    };

    platform::RingFile m_file;         // the file, or this process's memory when it does not last
    ring::SHeader* m_header = nullptr; // at the mapping's start
    unsigned char* m_data = nullptr;   // the data area
    uint64_t m_capacity = 0;           // its bytes
    SLeft m_left;                      // the last process's account
    // The producer's own.
    uint64_t m_next = 0;      // after the last appended record
    uint64_t m_limit = 0;     // no record may reach past m_limit + m_capacity
    uint64_t m_allocFrom = 0; // the stream bytes [m_allocFrom, m_allocTo) have pages
    uint64_t m_allocTo = 0;
    bool m_allocAll = false;    // every page of the data area has been taken
    uint64_t m_trimmedAt = 0;   // m_next at the last Trim
    uint64_t m_hand = 0;        // datagrams taken and not yet handed on
    std::size_t m_handWord = 0; // the producer's hand word that goes with the head
    SReader m_readers[ring::kReaders];
};
