// The datagrams a receiver took off its socket between two commands, travelling to the job thread
// as one signal: one allocation, one hand-over and one return to their owner for the run, where a
// signal per datagram cost each of those per datagram. The job thread still handles them one at
// a time, each as the signal's data, so that every state's rule for a datagram applies to each.
#pragma once

#include "fsm/SignalDataOwner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

class CDatagramRun {
  public:
    // Room for count datagrams whose buffers go back to owner; null when no memory is left. The
    // run and its entries are one block: one allocation per run.
    static std::unique_ptr<CDatagramRun> Make(CSignalDataOwner* owner, std::size_t count) {
        void* block = ::operator new(BytesFor(count), std::nothrow);
        if (!block)
            return nullptr;
        return std::unique_ptr<CDatagramRun>(new (block) CDatagramRun(owner, count));
    }
    // The block Make allocates for count datagrams.
    static constexpr std::size_t BytesFor(std::size_t count) {
        return sizeof(CDatagramRun) + count * sizeof(SEntry);
    }
    // Make's block goes back as it came.
    static void operator delete(void* block) { ::operator delete(block); }

    // The buffers not yet taken go back to their owner: a run dropped unhandled loses nothing
    // to a leak.
    ~CDatagramRun() { ReturnRest(); }
    CDatagramRun(const CDatagramRun&) = delete;
    CDatagramRun& operator=(const CDatagramRun&) = delete;

    // Appends a datagram received at receivedAt (wall clock, ns since the epoch; 0: not known);
    // the run owns its buffer from here on. False when the run is full.
    // at, end: where it lies in the stream it came from (see CORMSignal::m_streamEnd).
    bool Add(unsigned char* buffer, int32_t length, int64_t receivedAt = 0, uint64_t at = 0,
             uint64_t end = 0) {
        if (m_count == m_capacity)
            return false;
        Entries()[m_count] = {buffer, length, receivedAt, at, end};
        ++m_count;
        m_bytes += length > 0 ? uint64_t(length) : 0;
        return true;
    }

    // Takes the next datagram: its buffer, length and receive time pass to the caller. False
    // when none is left.
    bool Next(unsigned char*& buffer, int32_t& length, int64_t& receivedAt) {
        uint64_t at = 0, end = 0;
        return Next(buffer, length, receivedAt, at, end);
    }
    // The same with its place in the stream.
    bool Next(unsigned char*& buffer, int32_t& length, int64_t& receivedAt, uint64_t& at,
              uint64_t& end) {
        if (m_next == m_count)
            return false;
        const SEntry& entry = Entries()[m_next];
        buffer = entry.buffer;
        length = entry.length;
        receivedAt = entry.receivedAt;
        at = entry.at;
        end = entry.end;
        ++m_next;
        return true;
    }

    // Datagrams not yet taken.
    std::size_t Left() const { return m_count - m_next; }
    // Datagrams in the run, taken or not.
    std::size_t Count() const { return m_count; }
    // Their bytes, all of them.
    uint64_t Bytes() const { return m_bytes; }
    // Where the buffers go back to.
    CSignalDataOwner* Owner() const { return m_owner; }

    // Gives every buffer not yet taken back to the owner, in one call per 64.
    void ReturnRest() {
        constexpr std::size_t kChunk = 64;
        while (m_next < m_count && m_owner) {
            unsigned char* buffers[kChunk];
            std::size_t n = 0;
            while (n < kChunk && m_next < m_count)
                buffers[n++] = Entries()[m_next++].buffer;
            m_owner->ReturnData(buffers, n);
        }
        m_next = m_count;
    }

  private:
    // One datagram of the run.
    struct SEntry {
        unsigned char* buffer; // its bytes, owned by the run until taken
        int32_t length;        // their count
        int64_t receivedAt;    // when the kernel received it (wall clock, ns); 0: not known
        uint64_t at, end;      // its place in the stream; end 0: none
    };

    CDatagramRun(CSignalDataOwner* owner, std::size_t capacity)
        : m_owner(owner), m_capacity(capacity) {}
    // The entries follow the run in its block.
    SEntry* Entries() { return reinterpret_cast<SEntry*>(this + 1); }

    CSignalDataOwner* m_owner; // takes the buffers back
    std::size_t m_capacity;    // entries the block has room for
    std::size_t m_count = 0;   // datagrams added
    std::size_t m_next = 0;    // the first not yet taken
    uint64_t m_bytes = 0;      // bytes of all added
};
