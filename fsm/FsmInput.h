// The input side of an application machine: the external queue (any thread; the job thread
// sleeps while it is empty), the internal queue (jobs and timers, drained first) and the list of
// saved signals. Lock order: saved before internal; the external lock is never held with another
// of these.
#pragma once

#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "fsm/SignalNames.h"
#include "fsm/SignalQueue.h"

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <cstdint>

template <class S> class CFsmInput {
  public:
    // The external queue warns through trace (may be null) once it holds more than this many.
    static constexpr int32_t kExternalWarnSize = 10;

    CFsmInput(LogTrace* trace, const SSignalName* signalNames)
        : m_nonEmpty(m_externalLock), m_trace(trace), m_signalNames(signalNames) {}
    virtual ~CFsmInput() = default;
    CFsmInput(const CFsmInput&) = delete;
    CFsmInput& operator=(const CFsmInput&) = delete;

    // Puts a signal into the external queue: at the back (external true) or the front, and
    // wakes the job thread if it sleeps. A signal over the byte limit is discarded and counted
    // instead.
    void Input(S* signal, bool external) {
        if (!signal)
            return;
        const int32_t id = signal->GetSignalId();
        int32_t queued = 0;
        bool wake = false;
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
            const bool limited = m_limitBytes != 0 && id == m_limitId;
            const uint64_t bytes = signal->m_dataLength > 0 ? uint64_t(signal->m_dataLength) : 0;
            if (limited && m_limitedQueued + bytes > m_limitBytes) {
                Refuse(signal);
                return;
            }
            if (!(external ? m_external.PushBack(signal) : m_external.PushFront(signal))) {
                Refuse(signal);
                return;
            }
            if (limited) {
                m_limitedQueued += bytes;
                if (m_limitedQueued > m_limitedPeak.load(std::memory_order_relaxed))
                    m_limitedPeak.store(m_limitedQueued, std::memory_order_relaxed);
            }
            queued = static_cast<int32_t>(m_external.Size());
            // Only a sleeping job thread needs the system's help; one that is awake sees the
            // signal when it next looks. A burst of signals thus costs one wake-up, not one each.
            wake = m_sleeping;
            m_sleeping = false;
        }
        // Outside the lock, so that the job thread does not wake only to wait for it.
        if (wake)
            m_nonEmpty.signal();
        // Written after the lock is given back, so the job thread is not held up by the sink.
        if (external && queued > kExternalWarnSize && m_trace) {
            char name[112];
            SignalName(m_signalNames, id, name);
            m_trace->Append("\n*ExternalQ Input: %s. Queue size: %u\n", name,
                            static_cast<unsigned>(queued));
        }
    }

    // Appends at the back of the internal queue; wakes nobody.
    void PostInternal(S* signal) {
        if (!signal)
            return;
        ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
        if (!m_internal.PushBack(signal))
            CSignalQueue<S>::Discard(signal);
    }

    // Front of the internal queue, null when it is empty; ownership passes to the caller.
    S* TakeInternal() {
        ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
        return m_internal.PopFront();
    }

    // Waits until the external queue holds a signal. Only the job thread waits, and only it takes
    // external signals, so the signal is still there for the TakeExternal that follows.
    void WaitExternal() {
        // Only the job thread writes it: a plain store, no locked add on the datagram path.
        m_returns.store(m_returns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        while (m_external.Empty()) {
            m_sleeping = true;
            m_nonEmpty.wait();
        }
        m_sleeping = false;
    }
    // The same without waiting: false when the external queue is empty.
    bool TryWaitExternal() {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        return !m_external.Empty();
    }

    // Front of the external queue, null when it is empty; ownership passes to the caller.
    S* TakeExternal() {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        S* signal = m_external.PopFront();
        if (signal && m_limitBytes != 0 && signal->GetSignalId() == m_limitId &&
            signal->m_dataLength > 0)
            m_limitedQueued -= uint64_t(signal->m_dataLength);
        return signal;
    }

    // Keeps a signal until the next change of state.
    void Save(S* signal) {
        if (!signal)
            return;
        ACE_Guard<ACE_Thread_Mutex> guard(m_savedLock);
        if (!m_saved.PushBack(signal))
            CSignalQueue<S>::Discard(signal);
    }

    // Moves the saved signals to the front of the internal queue in their order of saving.
    void RestoreSaved() {
        ACE_Guard<ACE_Thread_Mutex> saved(m_savedLock);
        while (S* signal = m_saved.PopBack()) {
            ACE_Guard<ACE_Thread_Mutex> internal(m_internalLock);
            if (!m_internal.PushFront(signal))
                CSignalQueue<S>::Discard(signal);
        }
    }

    // Discards every signal of the internal queue with the id (0 never matches).
    void WithdrawInternal(int32_t id) {
        if (id == 0)
            return;
        ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
        m_internal.DiscardId(id);
    }

    // External signals with the id are refused while their queued bytes would pass maxBytes.
    void SetExternalByteLimit(int32_t signalId, uint64_t maxBytes) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        if (signalId != m_limitId) {
            // Count what is already queued under the new id.
            m_limitedQueued = 0;
            m_external.ForEach([&](const S& signal) {
                if (signal.GetSignalId() == signalId && signal.m_dataLength > 0)
                    m_limitedQueued += uint64_t(signal.m_dataLength);
            });
        }
        m_limitId = signalId;
        m_limitBytes = maxBytes;
    }

    // Times the job thread came back for its next signal (any thread): it grows while jobs end.
    uint64_t JobReturns() const { return m_returns.load(std::memory_order_relaxed); }

    // Signals refused so far.
    uint64_t ExternalDrops() const { return m_drops.load(std::memory_order_relaxed); }

    // The most bytes of byte-limited signals that waited at once since the last backlog end.
    uint64_t BacklogPeak() const { return m_limitedPeak.load(std::memory_order_relaxed); }
    // When no byte-limited signal waits any more, ends the backlog (its peak starts again from
    // 0) and returns true.
    bool EndBacklog() {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        if (m_limitedQueued != 0)
            return false;
        m_limitedPeak.store(0, std::memory_order_relaxed);
        return true;
    }

  private:
    void Refuse(S* signal) {
        CSignalQueue<S>::Discard(signal);
        m_drops.fetch_add(1, std::memory_order_relaxed);
    }

    ACE_Thread_Mutex m_externalLock;        // guards m_external, m_sleeping and the byte accounting
    ACE_Condition_Thread_Mutex m_nonEmpty;  // wakes the job thread that sleeps on an empty queue
    bool m_sleeping = false;                // the job thread waits for m_nonEmpty
    ACE_Thread_Mutex m_internalLock;        // guards m_internal
    ACE_Thread_Mutex m_savedLock;           // guards m_saved
    LogTrace* m_trace;                      // queue warnings; may be null
    const SSignalName* m_signalNames;       // names the signal in the queue warning
    CSignalQueue<S> m_external;             // command sentences, datagrams, wake-ups
    CSignalQueue<S> m_internal;             // posted by jobs and the timers
    CSignalQueue<S> m_saved;                // kept by Save until the next change of state
    int32_t m_limitId = 0;                  // id whose queued bytes are limited
    uint64_t m_limitBytes = 0;              // the limit, 0 for none
    uint64_t m_limitedQueued = 0;           // bytes of m_limitId signals in m_external
    std::atomic<uint64_t> m_limitedPeak{0}; // most of m_limitedQueued since the last backlog end
    std::atomic<uint64_t> m_drops{0};       // signals refused by Input
    std::atomic<uint64_t> m_returns{0};     // WaitExternal calls of the job thread
};
