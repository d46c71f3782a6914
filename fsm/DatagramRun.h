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
    // Room for count datagrams whose buffers go back to owner; null when no memory is left.
    static std::unique_ptr<CDatagramRun> Make(CSignalDataOwner* owner, std::size_t count) {
        std::unique_ptr<CDatagramRun> run(new (std::nothrow) CDatagramRun(owner));
        if (!run)
            return nullptr;
        run->m_buffers.reset(new (std::nothrow) unsigned char*[count]);
        run->m_lengths.reset(new (std::nothrow) int32_t[count]);
        if (!run->m_buffers || !run->m_lengths)
            return nullptr;
        run->m_capacity = count;
        return run;
    }

    // The buffers not yet taken go back to their owner: a run dropped unhandled loses nothing
    // to a leak.
    ~CDatagramRun() { ReturnRest(); }
    CDatagramRun(const CDatagramRun&) = delete;
    CDatagramRun& operator=(const CDatagramRun&) = delete;

    // Appends a datagram; the run owns its buffer from here on. False when the run is full.
    bool Add(unsigned char* buffer, int32_t length) {
        if (m_count == m_capacity)
            return false;
        m_buffers[m_count] = buffer;
        m_lengths[m_count] = length;
        ++m_count;
        m_bytes += length > 0 ? uint64_t(length) : 0;
        return true;
    }

    // Takes the next datagram: its buffer and length pass to the caller. False when none is left.
    bool Next(unsigned char*& buffer, int32_t& length) {
        if (m_next == m_count)
            return false;
        buffer = m_buffers[m_next];
        length = m_lengths[m_next];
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

    // Gives every buffer not yet taken back to the owner, in one call.
    void ReturnRest() {
        if (m_next < m_count && m_owner)
            m_owner->ReturnData(m_buffers.get() + m_next, m_count - m_next);
        m_next = m_count;
    }

  private:
    explicit CDatagramRun(CSignalDataOwner* owner) : m_owner(owner) {}

    CSignalDataOwner* m_owner;                   // takes the buffers back
    std::unique_ptr<unsigned char*[]> m_buffers; // the datagrams' buffers, in arrival order
    std::unique_ptr<int32_t[]> m_lengths;        // their lengths
    std::size_t m_capacity = 0;                  // room in both arrays
    std::size_t m_count = 0;                     // datagrams added
    std::size_t m_next = 0;                      // the first not yet taken
    uint64_t m_bytes = 0;                        // bytes of all added
};
