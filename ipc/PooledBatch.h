// Datagrams received straight into buffers of a pool, a batch at a time, and kept in hand in
// socket order until they are handed on: those received after a command that cannot be placed
// yet wait in front of the next receive.
#pragma once

#include "platform/DatagramSocket.h"

#include <cstddef>
#include <cstdint>

class CDatagramPool;

class CPooledBatch {
  public:
    // One receive takes up to kSize datagrams; up to kCapacity stay in hand, so that those held
    // behind a command never leave no room for the receive that places it.
    static constexpr std::size_t kSize = platform::DatagramBatch::kSize;
    static constexpr std::size_t kCapacity = 2 * kSize;

    // The pool must outlive the batch.
    explicit CPooledBatch(CDatagramPool& pool);
    // Gives every buffer back, those in hand included.
    ~CPooledBatch();
    CPooledBatch(const CPooledBatch&) = delete;
    CPooledBatch& operator=(const CPooledBatch&) = delete;

    // Receives what fd holds, without waiting, behind the datagrams in hand: how many, 0 when
    // the socket held none or the pool had no buffer free (NoRoom() tells), -1 with errno.
    int Receive(int fd);
    // True when the last Receive found no buffer of the pool free.
    bool NoRoom() const { return m_noRoom; }
    // True when the last Receive took everything the socket held (it left room unused).
    bool Drained() const { return m_drained; }

    // Datagrams in hand, the oldest first.
    std::size_t Count() const { return m_inHand; }
    // Their buffers; the receiver of a run may keep one by setting its entry to null.
    unsigned char** Buffers() { return m_buffers; }
    const std::size_t* Lengths() const { return m_lengths; }
    // When the kernel received each (0: unknown), read from the receive's control data when
    // asked.
    const int64_t* Times();
    const sockaddr_in& Sender(std::size_t i) const { return m_senders[i]; }

    // The first count datagrams in hand were handed on: their buffers still set go back to the
    // pool, and the others in hand move to the front.
    void Release(std::size_t count);
    // Gives every buffer back, those in hand included.
    void Clear();

  private:
    CDatagramPool& m_pool;               // where the buffers come from and go back to
    platform::DatagramBatch m_batch;     // headers of one receive
    unsigned char* m_buffers[kCapacity]; // in hand [0, m_inHand), then spare up to m_count
    std::size_t m_lengths[kCapacity];    // bytes of each datagram in hand
    int64_t m_times[kCapacity];          // their receive times, the first m_timesRead read
    std::size_t m_timesRead = 0;         // datagrams in hand whose time is read
    sockaddr_in m_senders[kCapacity];    // their senders
    std::size_t m_inHand = 0;            // datagrams in hand
    std::size_t m_count = 0;             // buffers taken from the pool, in hand or spare
    bool m_noRoom = false;               // the last Receive had no buffer to receive into
    bool m_drained = false;              // the last Receive emptied the socket
};
