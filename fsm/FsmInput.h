// The input side of an application machine: the external queue (any thread; the job thread
// sleeps while it is empty), the internal queue (jobs and timers, drained first) and the list of
// saved signals. Lock order: saved before internal; the external lock is never held with another
// of these, nor the warning lock.
#pragma once

#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "fsm/SignalNames.h"
#include "fsm/SignalQueue.h"
#include "fsm/SignalStream.h"
#include "platform/WakeEvent.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <new>

template <class S> class CFsmInput {
  public:
    // The external queue warns through trace (may be null) once it holds more than this many.
    static constexpr int32_t kExternalWarnSize = 10;

    CFsmInput(LogTrace* trace, const SSignalName* signalNames)
        : m_trace(trace), m_signalNames(signalNames) {}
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
            if (!PutLocked(signal, external, queued))
                return;
            wake = TakeSleeperLocked();
        }
        // Outside the lock, so that the job thread does not wake only to wait for it.
        if (wake)
            m_wake.Signal();
        // Written after the lock is given back, so the job thread is not held up by the sink.
        if (external)
            WarnQueueSize(id, queued);
    }

    // Puts count signals at the back of the external queue, in their order, under one lock, and
    // wakes the job thread at most once: a receive batch costs one hand-over. Each signal is
    // limited and warned about as if it came alone.
    void InputBatch(S* const* signals, std::size_t count) {
        while (count > 0) {
            const std::size_t part = count < kBatchPart ? count : kBatchPart;
            int32_t ids[kBatchPart];
            int32_t sizes[kBatchPart];
            std::size_t put = 0;
            bool wake = false;
            {
                ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
                for (std::size_t i = 0; i < part; ++i) {
                    if (!signals[i])
                        continue;
                    const int32_t id = signals[i]->GetSignalId();
                    if (PutLocked(signals[i], true, sizes[put]))
                        ids[put++] = id;
                }
                wake = put != 0 && TakeSleeperLocked();
            }
            if (wake)
                m_wake.Signal();
            for (std::size_t i = 0; i < put; ++i)
                WarnQueueSize(ids[i], sizes[i]);
            signals += part;
            count -= part;
        }
    }

    // Items the receiver had no room for, at this point of the external queue: added to the open
    // tally (a signal with the id and m_count) when only signals of the byte-limited id were put
    // after it, else a new tally at the back. A lasting refusal thus costs one signal, and every
    // other signal (a command) closes the tally, so that a count is always judged in the state of
    // the place where its items arrived.
    void InputTally(int32_t id, uint32_t count) {
        if (count == 0)
            return;
        bool wake = false;
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
            if (m_openTally && m_openTally->GetSignalId() == id &&
                m_openTally->m_count <= UINT32_MAX - count) {
                m_openTally->m_count += count;
                return;
            }
            S* tally = new (std::nothrow) S(id, nullptr, 0);
            if (!tally || !m_external.PushBack(tally)) {
                delete tally;
                m_drops.fetch_add(count, std::memory_order_relaxed);
                return;
            }
            tally->m_count = count;
            m_openTally = tally;
            wake = TakeSleeperLocked();
        }
        if (wake)
            m_wake.Signal();
    }

    // Puts signals taken but not handled back at the front of the external queue, in their order.
    void PutBack(CSignalQueue<S>& signals) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        while (S* signal = signals.PopBack())
            if (!m_external.PushFront(signal))
                CSignalQueue<S>::Discard(signal);
        m_inHand.store(0, std::memory_order_relaxed);
    }

    // Calls visit with each signal of the external queue, front to back.
    template <class F> void ForEachExternal(F visit) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        m_external.ForEach(visit);
    }

    // True when the internal queue holds a signal (any thread, without a lock).
    bool InternalWaiting() const { return m_internalSize.load(std::memory_order_acquire) != 0; }

    // Appends at the back of the internal queue; wakes nobody.
    void PostInternal(S* signal) {
        if (!signal)
            return;
        ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
        if (!m_internal.PushBack(signal))
            CSignalQueue<S>::Discard(signal);
        m_internalSize.store(m_internal.Size(), std::memory_order_release);
    }

    // Puts a signal taken from the internal queue back at its front (a run with datagrams left).
    void PutBackInternal(S* signal) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
        if (!m_internal.PushFront(signal))
            CSignalQueue<S>::Discard(signal);
        m_internalSize.store(m_internal.Size(), std::memory_order_release);
    }

    // Front of the internal queue, null when it is empty; ownership passes to the caller.
    S* TakeInternal() {
        // Mostly empty: the job thread looks before every external signal. A signal that another
        // thread posts meanwhile comes with a wake-up, so the next look finds it.
        if (m_internalSize.load(std::memory_order_acquire) == 0)
            return nullptr;
        ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
        S* signal = m_internal.PopFront();
        m_internalSize.store(m_internal.Size(), std::memory_order_release);
        return signal;
    }

    // Waits until the external queue holds a signal. Only the job thread waits, and only it takes
    // external signals, so the signal is still there for the TakeExternal that follows.
    void WaitExternal() {
        CountReturn();
        while (!TryWaitExternal(true))
            m_wake.Wait();
    }
    // The same without waiting: false when the external queue is empty.
    // sleeping: the caller waits for m_wake when the queue is empty.
    bool TryWaitExternal(bool sleeping = false) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        m_sleeping = sleeping && m_external.Empty();
        return !m_external.Empty();
    }

    // Front of the external queue, null when it is empty; ownership passes to the caller.
    S* TakeExternal() {
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        S* signal = m_external.PopFront();
        if (signal)
            Unaccount(*signal);
        if (signal == m_openTally)
            m_openTally = nullptr;
        return signal;
    }

    // The stream the job thread takes from beside the external queue (null: none); set before
    // the job thread runs.
    void SetStream(ISignalStream<S>* stream) { m_stream = stream; }
    ISignalStream<S>* Stream() const { return m_stream; }
    // The stream's producer published: wakes the job thread if it sleeps (any thread, no lock).
    void StreamPublished() {
        if (m_streamSleeping.load(std::memory_order_seq_cst))
            m_wake.Signal();
    }

    // Waits until the external queue holds a signal or the stream has one, then moves everything
    // the queue holds into the empty queue taken (which may stay empty when only the stream
    // has), in order, under one taking of the lock. Until the job thread hands each one back
    // with Handled, they still count in the size that the queue warning reports.
    void WaitAndTakeAll(CSignalQueue<S>& taken) {
        CountReturn();
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        while (m_external.Empty()) {
            if (m_stream && m_stream->Ready())
                break;
            m_sleeping = true;
            m_streamSleeping.store(true, std::memory_order_seq_cst);
            guard.release();
            // After the flag, both sequentially consistent: a publication either sees the flag
            // or is seen here.
            if (!m_stream || !m_stream->Ready())
                m_wake.Wait();
            m_streamSleeping.store(false, std::memory_order_relaxed);
            guard.acquire();
        }
        m_sleeping = false;
        taken.Swap(m_external);
        m_openTally = nullptr;
        if (m_limitBytes != 0 && m_limitedQueued != 0)
            taken.ForEach([this](const S& signal) { Unaccount(signal); });
        m_inHand.store(static_cast<uint32_t>(taken.Size()), std::memory_order_relaxed);
    }
    // One of the signals taken by WaitAndTakeAll is out of the job thread's hands.
    void Handled() { m_inHand.fetch_sub(1, std::memory_order_relaxed); }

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
            m_internalSize.store(m_internal.Size(), std::memory_order_release);
        }
    }

    // Discards every signal of the internal queue with the id (0 never matches).
    void WithdrawInternal(int32_t id) {
        if (id == 0)
            return;
        ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
        m_internal.DiscardId(id);
        m_internalSize.store(m_internal.Size(), std::memory_order_release);
    }

    // Discards every signal of the three queues, with its data.
    void DiscardAll() {
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_savedLock);
            m_saved.Clear();
        }
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_internalLock);
            m_internal.Clear();
            m_internalSize.store(0, std::memory_order_release);
        }
        ACE_Guard<ACE_Thread_Mutex> guard(m_externalLock);
        m_external.Clear();
        m_openTally = nullptr;
        m_limitedQueued = 0;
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

    // Ends a period of the queue-size warning: the warnings it held back go out as one line with
    // their count and the largest size. A lasting backlog thus gives one line per period.
    void EndWarningPeriod() {
        ACE_Guard<ACE_Thread_Mutex> guard(m_warnLock);
        m_warnWritten = m_warnHeld != 0;
        if (m_warnHeld == 0 || !m_trace)
            return;
        char name[112];
        SignalName(m_signalNames, m_warnId, name);
        m_trace->Append("\n*ExternalQ Input: %s. Queue size: %u (%llu more like this since the "
                        "last line, largest %u)\n",
                        name, static_cast<unsigned>(m_warnLatest),
                        static_cast<unsigned long long>(m_warnHeld),
                        static_cast<unsigned>(m_warnPeak));
        m_warnHeld = 0;
        m_warnPeak = 0;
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
        if (m_external.Empty())
            m_external.ReleaseIfLarge();
        return true;
    }

  private:
    // The job thread is back at the queue. Only it writes the count: a plain store, no locked
    // add on the datagram path.
    void CountReturn() {
        m_returns.store(m_returns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    // Signals put by InputBatch under one taking of the lock.
    static constexpr std::size_t kBatchPart = 64;

    // Puts the signal in, byte-limited; false when it was refused (and freed). queued: the
    // queue's size after it, the signals the job thread has taken but not handled included.
    bool PutLocked(S* signal, bool external, int32_t& queued) {
        const bool limited = m_limitBytes != 0 && signal->GetSignalId() == m_limitId;
        const uint64_t bytes = signal->m_dataLength > 0 ? uint64_t(signal->m_dataLength) : 0;
        if (limited && m_limitedQueued + bytes > m_limitBytes) {
            Refuse(signal);
            return false;
        }
        if (!(external ? m_external.PushBack(signal) : m_external.PushFront(signal))) {
            Refuse(signal);
            return false;
        }
        if (external && signal->GetSignalId() != m_limitId)
            m_openTally = nullptr; // a command between: what is refused after it is judged after it
        if (limited) {
            m_limitedQueued += bytes;
            if (m_limitedQueued > m_limitedPeak.load(std::memory_order_relaxed))
                m_limitedPeak.store(m_limitedQueued, std::memory_order_relaxed);
        }
        queued = static_cast<int32_t>(m_external.Size() + m_inHand.load(std::memory_order_relaxed));
        return true;
    }

    // Only a sleeping job thread needs the system's help; one that is awake sees the signal when
    // it next looks. A burst of signals thus costs one wake-up, not one each.
    bool TakeSleeperLocked() {
        const bool wake = m_sleeping;
        m_sleeping = false;
        return wake;
    }

    // The first warning of a period is written at once, the rest are counted into one line at
    // its end: a line per signal would flood the trace just when the logger is behind, and
    // slow it down further.
    void WarnQueueSize(int32_t id, int32_t queued) {
        if (queued <= kExternalWarnSize || !m_trace)
            return;
        ACE_Guard<ACE_Thread_Mutex> guard(m_warnLock);
        if (!m_warnWritten) {
            m_warnWritten = true;
            char name[112];
            SignalName(m_signalNames, id, name);
            m_trace->Append("\n*ExternalQ Input: %s. Queue size: %u\n", name,
                            static_cast<unsigned>(queued));
            return;
        }
        ++m_warnHeld;
        m_warnId = id;
        m_warnLatest = queued;
        m_warnPeak = queued > m_warnPeak ? queued : m_warnPeak;
    }

    // A signal leaves the external queue: its bytes no longer count against the limit.
    void Unaccount(const S& signal) {
        if (m_limitBytes != 0 && signal.GetSignalId() == m_limitId && signal.m_dataLength > 0)
            m_limitedQueued -= uint64_t(signal.m_dataLength);
    }

    // A run counts each of its datagrams.
    void Refuse(S* signal) {
        const std::size_t count = signal->IsRun() ? signal->RunLeft() : 1;
        CSignalQueue<S>::Discard(signal);
        m_drops.fetch_add(count, std::memory_order_relaxed);
    }

    ACE_Thread_Mutex m_externalLock;      // guards m_external, m_sleeping and the byte accounting
    platform::WakeEvent m_wake;           // wakes the job thread that sleeps on an empty queue
    ISignalStream<S>* m_stream = nullptr; // taken from beside m_external; not owned
    std::atomic<bool> m_streamSleeping{false}; // the job thread sleeps: a publication wakes it
    bool m_sleeping = false;                   // the job thread waits for m_wake
    ACE_Thread_Mutex m_internalLock;           // guards m_internal
    ACE_Thread_Mutex m_savedLock;              // guards m_saved
    LogTrace* m_trace;                         // queue warnings; may be null
    ACE_Thread_Mutex m_warnLock;               // guards the m_warn* fields; taken with no other
    bool m_warnWritten = false;                // this period's first queue warning is written
    uint64_t m_warnHeld = 0;                   // queue warnings held back since the last line
    int32_t m_warnId = 0;                      // signal of the latest one held back
    int32_t m_warnLatest = 0;                  // its queue size
    int32_t m_warnPeak = 0;                    // the largest size held back
    const SSignalName* m_signalNames;          // names the signal in the queue warning
    CSignalQueue<S> m_external;                // command sentences, datagrams, wake-ups
    CSignalQueue<S> m_internal;                // posted by jobs and the timers
    CSignalQueue<S> m_saved;                   // kept by Save until the next change of state
    int32_t m_limitId = 0;                     // id whose queued bytes are limited
    uint64_t m_limitBytes = 0;                 // the limit, 0 for none
    uint64_t m_limitedQueued = 0;              // bytes of m_limitId signals in m_external
    std::atomic<uint64_t> m_limitedPeak{0};    // most of m_limitedQueued since the last backlog end
    S* m_openTally = nullptr;                  // the tally in m_external that may still grow
    std::atomic<uint64_t> m_drops{0};          // signals refused by Input
    std::atomic<uint64_t> m_returns{0}; // WaitExternal and WaitAndTakeAll calls of the job thread
    std::atomic<uint32_t> m_inHand{0};  // taken by WaitAndTakeAll, not yet handled
    std::atomic<std::size_t> m_internalSize{0}; // m_internal.Size(), read without the lock
};
