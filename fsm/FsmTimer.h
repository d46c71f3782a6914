// The timer list of an application machine: one-shot timers in the order started, counted down
// by ticks; an expired timer becomes a signal at the back of the internal queue plus a wake-up.
// Lock order: the timer lock before the internal and external locks.
#pragma once

#include "fsm/FsmInput.h"
#include "fsm/FsmSignal.h"
#include "fsm/SignalNames.h"

#include <ace/Guard_T.h>
#include <ace/Thread_Mutex.h>

#include <climits>
#include <cstdint>
#include <list>

template <class S> class CFsmTimer {
  public:
    // Milliseconds that the timer thread counts per tick.
    static constexpr int32_t kTickMs = 100;

    explicit CFsmTimer(CFsmInput<S>& input) : m_input(input) {}
    virtual ~CFsmTimer() {
        for (CFsmTimeSignal* entry : m_timers)
            Discard(entry);
    }
    CFsmTimer(const CFsmTimer&) = delete;
    CFsmTimer& operator=(const CFsmTimer&) = delete;

    // Takes the entry (and its data) over and appends it; an earlier timer of the id keeps running.
    void Start(CFsmTimeSignal* entry) {
        if (!entry)
            return;
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        try {
            m_timers.push_back(entry);
        } catch (...) {
            Discard(entry);
        }
    }

    // Drops every timer of the id and withdraws its expiries still waiting in the internal queue.
    void Stop(int32_t timerSignal) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if ((*it)->m_timerSignal == timerSignal) {
                Discard(*it);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
        m_input.WithdrawInternal(timerSignal);
    }

    // Counts every timer down by elapsedMs; one that falls below 0 is delivered. The timer
    // thread calls it once per kTickMs; tests call it directly. Returns the timers delivered.
    int Tick(int32_t elapsedMs) {
        int delivered = 0;
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            CFsmTimeSignal* entry = *it;
            // In 64 bits: a delay near the bottom of the range must not wrap to a long wait.
            const int64_t left = int64_t(entry->m_remaining) - elapsedMs;
            entry->m_remaining = left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
            if (left >= 0) {
                ++it;
                continue;
            }
            S* signal = new S(*entry);
            Discard(entry);
            it = m_timers.erase(it);
            m_input.PostInternal(signal);
            m_input.Input(new S(sig::TIMEHANDL, nullptr, 0), false);
            ++delivered;
        }
        return delivered;
    }

    // Timers running.
    std::size_t Count() const {
        ACE_Guard<ACE_Thread_Mutex> guard(m_lock);
        return m_timers.size();
    }

  private:
    // Frees an entry's data, then the entry.
    static void Discard(CFsmTimeSignal* entry) {
        delete[] entry->m_data;
        entry->m_data = nullptr;
        delete entry;
    }

    mutable ACE_Thread_Mutex m_lock;     // guards m_timers
    CFsmInput<S>& m_input;               // where expiries go
    std::list<CFsmTimeSignal*> m_timers; // owned entries, in the order started
};
