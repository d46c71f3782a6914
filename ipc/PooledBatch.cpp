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
    // This receive overwrites the last one's control data: times still unread are read first.
    if (m_timesRead < m_inHand)
        Times();
    std::size_t room = m_count - m_inHand;
    if (room > kSize)
        room = kSize;
    m_noRoom = room == 0;
    m_drained = false;
    if (m_noRoom)
        return 0;
    const int received =
        m_batch.ReceiveInto(fd, m_buffers + m_inHand, unsigned(room), CDatagramPool::kBufferBytes);
    m_drained = received >= 0 && std::size_t(received) < room;
    for (int i = 0; i < received; ++i) {
        const std::size_t at = m_inHand + std::size_t(i);
        m_lengths[at] = m_batch.Length(unsigned(i));
        m_senders[at] = m_batch.Sender(unsigned(i));
    }
    if (received > 0)
        m_inHand += std::size_t(received);
    return received;
}

const int64_t* CPooledBatch::Times() {
    // Those not read yet all came with the last receive, from its first datagram on.
    const std::size_t first = m_timesRead;
    for (std::size_t at = first; at < m_inHand; ++at)
        m_times[at] = m_batch.ReceivedAt(unsigned(at - first));
    m_timesRead = m_inHand;
    return m_times;
}

void CPooledBatch::Release(std::size_t count) {
    if (count > m_inHand)
        count = m_inHand;
    if (count < m_inHand && m_timesRead < m_inHand)
        Times(); // those kept must keep their times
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
    m_timesRead = m_timesRead > count ? m_timesRead - count : 0;
}

void CPooledBatch::Clear() {
    if (m_count != 0)
        m_pool.ReturnData(m_buffers, m_count);
    m_inHand = 0;
    m_count = 0;
    m_timesRead = 0;
}
