#include "ipc/PooledBatch.h"

#include "ipc/DatagramPool.h"

CPooledBatch::CPooledBatch(CDatagramPool& pool) : m_pool(pool) {}

CPooledBatch::~CPooledBatch() {
    Clear();
}

int CPooledBatch::Receive(int fd) {
    // Topped up when half the spares are used: one pool lock per few receives.
    const std::size_t spare = m_count - m_inHand;
    if (spare < kSize / 2 && m_inHand + kSize <= kCapacity)
        m_count += m_pool.Take(kSize - spare, m_buffers + m_count);
    std::size_t room = m_count - m_inHand;
    if (room > kSize)
        room = kSize;
    m_noRoom = room == 0;
    m_drained = false;
    if (m_noRoom)
        return 0;
    const int received = m_batch.ReceiveInto(fd, m_buffers + m_inHand, unsigned(room),
                                             CDatagramPool::kBufferBytes, false);
    m_drained = received >= 0 && std::size_t(received) < room;
    for (int i = 0; i < received; ++i) {
        const std::size_t at = m_inHand + std::size_t(i);
        m_lengths[at] = m_batch.Length(unsigned(i));
        m_times[at] = m_batch.ReceivedAt(unsigned(i));
        m_senders[at] = m_batch.Sender(unsigned(i));
    }
    if (received > 0)
        m_inHand += std::size_t(received);
    return received;
}

void CPooledBatch::Release(std::size_t count) {
    if (count > m_inHand)
        count = m_inHand;
    std::size_t left = 0;
    unsigned char* unused[kCapacity];
    for (std::size_t i = 0; i < count; ++i)
        if (m_buffers[i])
            unused[left++] = m_buffers[i];
    if (left != 0)
        m_pool.ReturnData(unused, left);
    for (std::size_t i = count; i < m_count; ++i) {
        m_buffers[i - count] = m_buffers[i];
        if (i < m_inHand) {
            m_lengths[i - count] = m_lengths[i];
            m_times[i - count] = m_times[i];
            m_senders[i - count] = m_senders[i];
        }
    }
    m_inHand -= count;
    m_count -= count;
}

void CPooledBatch::Clear() {
    if (m_count != 0)
        m_pool.ReturnData(m_buffers, m_count);
    m_inHand = 0;
    m_count = 0;
}
