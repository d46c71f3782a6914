// The queue between the receiving thread and the job thread, over the datagram ring: the
// receiving thread appends what it takes off the sockets (datagrams with their receive times,
// commands with their drop marks, a tally of what found no room) and publishes each hand-over;
// the job thread reads the records in place and passes each once it is done with it, which may
// be out of order (the digest gives written datagrams back later than a disregarded one goes):
// the ring's writer position moves only over records all done.
#pragma once

#include "fsm/SignalDataOwner.h"
#include "ipc/DatagramRing.h"
#include "platform/RingFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CDatagramQueue : public CSignalDataOwner {
  public:
    // What one hand-over of a batch did.
    struct SAppended {
        std::size_t tagged = 0;  // datagrams with the DAX tag offered
        std::size_t refused = 0; // of them, not queued for want of room
        bool tallied = false;    // the refused are queued as a tally behind the others
    };

    // published: called after every publication, outside the producer's lock (the job thread's
    // wake-up).
    CDatagramQueue(std::unique_ptr<CDatagramRing> ring, std::function<void()> published);
    ~CDatagramQueue() override;
    CDatagramQueue(const CDatagramQueue&) = delete;
    CDatagramQueue& operator=(const CDatagramQueue&) = delete;

    CDatagramRing& Ring() { return *m_ring; }

    // --- Producers: the receiving threads, one at a time (a port move's two are serialised).

    // A receive took count datagrams off the data socket, not yet handed on (AppendBatch): they
    // are counted in the ring at once, so that a kill before they are queued leaves them told.
    void Taken(std::size_t count);
    // Appends the batch's datagrams tagged "#DAX" at bytes 4..7 in their order (times: their
    // receive times, may be null), a tally of those that found no room behind them, and
    // publishes.
    SAppended AppendBatch(unsigned char* const* buffers, const std::size_t* lengths,
                          std::size_t count, const int64_t* times);
    // Appends a command with the data socket's drops before and after it, and publishes; false
    // when the ring had no room (the memory file system no page).
    bool AppendCommand(const unsigned char* bytes, std::size_t length, uint64_t dropsEarliest,
                       uint64_t dropsLatest);

    // --- The job thread.

    // How far the producers have published (any thread).
    uint64_t Published() const { return m_ring->Head(); }
    // True when a record waits to be read (a sequentially consistent look at the head).
    bool Ready() const { return m_ring->Head(std::memory_order_seq_cst) != m_ring->ReadAt(0); }
    // The next record published before upTo, when kind is 0 or its kind; false when none.
    bool Read(CDatagramRing::SRecord& record, uint64_t upTo, uint16_t kind = 0);
    // A record read is done with, without data handed on (a tally, one not made a signal).
    void Done(const CDatagramRing::SRecord& record);
    // The record [at, end) was handled: its job returned (a datagram's write with it). Records
    // are handled in their order but for those held; the ring's handled position moves to the
    // end of the last one, or stays at the first held one (job thread).
    void Handled(uint64_t at, uint64_t end);
    // The record [at, end) is kept for a later state without being handled: the handled
    // position stays before it until Handled says it was (job thread).
    void Held(uint64_t at, uint64_t end);
    // Records' bytes handed on as signal data come back here once done with (any thread).
    void ReturnData(unsigned char* const* buffers, std::size_t count) override;

    // Once the writer has passed everything after a backlog: gives the ring's pages back but
    // those the next records go to, unless a producer is appending right now (never waits for
    // one). True when pages were given back.
    bool GiveBackIdle();

    // Bytes of the stream appended and not yet passed by the writer (any thread; a look).
    uint64_t BytesQueued() const;

  private:
    // Marks the record at position done.
    void MarkDone(uint64_t position);
    // Passes the writer's position over the records read that are all done and handled.
    void Advance();
    // Stores the handled position the handled and held records give.
    void StoreHandled();

    std::unique_ptr<CDatagramRing> m_ring;   // the records
    const std::function<void()> m_published; // see the constructor
    std::mutex m_produce;                    // one producer at a time (a port move's two)
    mutable std::mutex m_pass;               // one thread moves the writer's position
    uint64_t m_passed = 0;                   // the writer's position as last passed
    std::atomic<uint64_t> m_readEnd{0};      // after the last record the job thread read
    platform::RingFile m_doneMap;            // the memory of m_done, its pages taken when touched
    std::atomic<uint64_t>* m_done = nullptr; // a bit per kBucket bytes of the ring: record done
    uint64_t m_doneGivenAt = 0;              // m_passed when m_done's pages were last given back
    std::atomic<uint64_t> m_appendedAt{0};   // the producer's end, for BytesQueued
    // The job thread's account of what it handled.
    uint64_t m_handledEnd = 0;         // after the last record handled or held
    std::vector<uint64_t> m_held;      // held records' positions, in order
    std::atomic<bool> m_capped{false}; // the last pass stopped at the handled position
};
