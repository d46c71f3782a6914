/*
 * Turns records read from the datagram queue into state-machine signals for the job thread, and
 * passes the job thread's handled and held reports straight to the queue. Take loops until it has
 * a signal. Consecutive datagrams become one SNX_POSITION run, a command becomes a signal with its
 * sentence's id and drop mark, and a nonzero tally becomes a DATAGRAMS_REFUSED signal. A record
 * that yields no signal is given back and marked handled at once. Ended stops all taking once the
 * end time has passed, but only for a ring that lasts.
 */
#include "ipc/RingSignals.h"

#include "fsm/SignalNames.h"
#include "ipc/DatagramQueue.h"
#include "ipc/Sentences.h"

#include <chrono>
#include <new>

bool CRingSignals::Ready() const {
    return !Ended() && m_queue.Ready();
}

bool CRingSignals::Ended() const {
    // A null pointer or a stored 0 means there is no end. The value is read with acquire ordering.
    const int64_t endBy = m_endBy ? m_endBy->load(std::memory_order_acquire) : 0;
    // A ring that does not last is read to its end whatever the time.
    if (endBy == 0 || !m_queue.Ring().Lasting())
        return false;
    // Compared on the same scale the constructor asks of endBy: steady-clock nanoseconds since its
    // epoch.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() >= endBy;
}

uint64_t CRingSignals::Published() const {
    return m_queue.Published();
}

void CRingSignals::Handled(uint64_t at, uint64_t end) {
    m_queue.Handled(at, end);
}

void CRingSignals::Held(uint64_t at, uint64_t end) {
    m_queue.Held(at, end);
}

// Every signal taken before was handled (or held) by the time the job thread takes the next, so
// a record that becomes no signal is handled as it is passed over.
CORMSignal* CRingSignals::Take(uint64_t upTo) {
    if (Ended())
        return nullptr;
    for (;;) {
        CDatagramRing::SRecord record;
        if (!m_queue.Read(record, upTo))
            return nullptr;
        // The run's first position is kept because later reads overwrite record, so a lost run is
        // handled from first to the last record's end.
        const uint64_t first = record.position;
        if (record.kind == ring::kDatagram) {
            std::unique_ptr<CDatagramRun> run = CDatagramRun::Make(&m_queue, kRun);
            CORMSignal* signal = nullptr;
            std::size_t count = 1;
            if (run) {
                run->Add(const_cast<unsigned char*>(record.bytes), int32_t(record.length),
                         record.time, record.position, record.end);
                // Further reads ask only for ring::kDatagram, and the run stops at kRun = 64
                // datagrams or when such a read fails.
                while (count < kRun && m_queue.Read(record, upTo, ring::kDatagram)) {
                    run->Add(const_cast<unsigned char*>(record.bytes), int32_t(record.length),
                             record.time, record.position, record.end);
                    ++count;
                }
                signal = new (std::nothrow) CORMSignal(sig::SNX_POSITION, m_sender, std::move(run));
            }
            if (signal)
                return signal;
            // No memory to carry them: gone, counted; the run's buffers went back as it went.
            if (!run && count == 1)
                m_queue.Done(record);
            m_lost.fetch_add(count, std::memory_order_relaxed);
            // The lost datagrams are marked handled anyway, so the ring can pass them.
            m_queue.Handled(first, record.end);
            continue;
        }
        if (record.kind == ring::kCommand) {
            // An id of 0 means the text cannot be a signal. Such a command, like one with no
            // memory for its signal, is given back and handled here.
            const int32_t id = CommandSignalId(record.bytes, record.length);
            CORMSignal* signal =
                id == 0 ? nullptr
                        : new (std::nothrow)
                              CORMSignal(id, m_sender, const_cast<unsigned char*>(record.bytes),
                                         int32_t(record.length));
            if (!signal) {
                m_queue.Done(record);
                m_queue.Handled(record.position, record.end);
                continue;
            }
            // The signal points at the record's bytes in place, names the queue as their owner,
            // and carries the record's stream place, so the job thread can tell the place back
            // once the job returns.
            signal->m_dataOwner = &m_queue;
            signal->m_streamAt = record.position;
            signal->m_streamEnd = record.end;
            // marks[0] and marks[1] hold the data socket's drops before and after the command.
            signal->m_count = CommandDropMark(
                DropsForCommand(id, SDropBracket{record.marks[0], record.marks[1]}));
            return signal;
        }
        // Nothing else keeps its bytes, so the record is given back before the tally is looked at.
        // A tally with a zero count is simply handled.
        m_queue.Done(record);
        if (record.kind == ring::kTally && record.marks[0] != 0) {
            CORMSignal* signal =
                new (std::nothrow) CORMSignal(sig::DATAGRAMS_REFUSED, m_sender, nullptr, 0);
            if (signal) {
                signal->m_count = static_cast<uint32_t>(record.marks[0]);
                signal->m_streamAt = record.position;
                signal->m_streamEnd = record.end;
                return signal;
            }
            // With no memory for the signal, the refused count is added to the lost datagrams.
            m_lost.fetch_add(record.marks[0], std::memory_order_relaxed);
        }
        m_queue.Handled(record.position, record.end);
    }
}
