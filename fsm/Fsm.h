// The table-driven state machine: finds the transition for the current state and a signal, traces
// it, runs its job and moves to the next state. T is the controller class, S its signal class.
#pragma once

#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "fsm/FsmBase.h"
#include "fsm/FsmSignal.h"
#include "fsm/FsmTrace.h"
#include "fsm/SevereTrace.h"
#include "fsm/SignalNames.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// A job: a member function of the controller that takes the signal by reference. A job that
// keeps or deletes the signal sets the reference to null; any other job frees the signal's data.
template <class T, class S> using FsmJob = void (T::*)(S*& signal);

// One row of a transition list. Row 0 is the header: signalId = N (the rows that follow),
// nextState = default next state, job = default job for every signal not listed.
template <class T, class S> struct SFsmTransition {
    int32_t signalId;   // selects the row; in the header the row count
    uint32_t nextState; // state entered after the job
    FsmJob<T, S> job;   // job run for the signal
};

// One row per state; row k-1 describes state k.
template <class T, class S> struct SFsmState {
    const SFsmTransition<T, S>* transitions; // header row, then the listed signals
    const char* name;                        // shown 15 characters wide in traces
};

template <class T, class S> class CFsm : public CFsmBase {
  public:
    // The name is copied; the tables and the sink are not owned. debugMask 0 means no tracing.
    CFsm(const char* name, uint32_t initialState, const SFsmState<T, S>* table,
         const SSignalName* signalNames, LogTrace* trace, uint8_t debugMask)
        : m_state(initialState), m_table(table), m_name(name ? name : ""),
          m_signalNames(signalNames), m_trace(trace), m_debugMask(fsmtrace::StoredMask(debugMask)) {
        m_line[0] = '\0';
    }
    ~CFsm() override = default;
    CFsm(const CFsm&) = delete;
    CFsm& operator=(const CFsm&) = delete;

    // Handles one signal: the first listed row for its id, else the state's default; the state
    // changes only after the job returned. True when the state now differs from before.
    bool Dispatch(S*& signal) {
        if (!signal)
            return false;
        const int32_t id = signal->GetSignalId();
        const uint32_t from = m_state.load(std::memory_order_relaxed);
        const SFsmState<T, S>& state = m_table[from - 1];
        const SFsmTransition<T, S>* row = &state.transitions[0];
        const uint32_t count = static_cast<uint32_t>(row->signalId);
        bool listed = false;
        for (uint32_t i = 1; i <= count; ++i) {
            if (state.transitions[i].signalId == id) {
                row = &state.transitions[i];
                listed = true;
                break;
            }
        }
        const uint32_t next = row->nextState;
        if (m_trace &&
            fsmtrace::FormatDispatchLine(m_line, m_debugMask, m_name.c_str(), m_signalNames, id,
                                         state.name, m_table[next - 1].name, listed) > 0)
            m_trace->Append("%s", m_line);
        if (row->job)
            (static_cast<T*>(this)->*(row->job))(signal);
        else if (signal)
            signal->FreeData();
        m_state.store(next, std::memory_order_relaxed);
        return next != from;
    }

    // "Job:" line (mask bit 4); jobs call it first with their own name.
    __attribute__((format(printf, 2, 3))) void TraceJob(const char* format, ...) {
        if (!m_trace || !(m_debugMask & fsmtrace::kJob))
            return;
        va_list args;
        va_start(args, format);
        fsmtrace::WriteJobLine(*m_trace, m_name.c_str(), format, args);
        va_end(args);
    }

    // "Data:" line (mask bit 8): every error, warning and progress text of the jobs. Errors,
    // warnings and loss reports also reach standard error whatever the mask (see CSevereTrace),
    // unless the trace already echoes them there.
    __attribute__((format(printf, 2, 3))) void TraceData(const char* format, ...) {
        if (!format)
            return;
        const bool traced = TracesData();
        va_list args;
        va_start(args, format);
        if (traced) {
            va_list copy;
            va_copy(copy, args);
            fsmtrace::WriteDataLine(*m_trace, m_name.c_str(), format, copy);
            va_end(copy);
        }
        if (!traced || !m_trace->ConsoleEcho()) {
            char text[fsmtrace::kDataLineSize];
            std::vsnprintf(text, sizeof text, format, args);
            m_severe.Report(m_name.c_str(), text);
        }
        va_end(args);
    }

    // TraceData for a text as it stands, followed by detail (the system's reason, what mends it),
    // each line of it on a line of its own, in the trace and on standard error alike.
    __attribute__((format(printf, 3, 4))) void TraceDataDetail(const std::string& detail,
                                                               const char* format, ...) {
        if (!format)
            return;
        char text[fsmtrace::kDataLineSize];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        const bool traced = TracesData();
        if (traced) {
            std::string full = text;
            std::size_t start = 0;
            while (start < detail.size()) {
                std::size_t end = detail.find('\n', start);
                if (end == std::string::npos)
                    end = detail.size();
                if (end > start)
                    full += "\n\t       " + detail.substr(start, end - start);
                start = end + 1;
            }
            TraceDataOnly("%s", full.c_str());
        }
        if (!traced || !m_trace->ConsoleEcho())
            m_severe.Report(m_name.c_str(), text, detail);
    }

    // A "Data:" line for the trace alone: its text is told to the journal in other words (see
    // Journal), at the priority it has there.
    __attribute__((format(printf, 2, 3))) void TraceDataOnly(const char* format, ...) {
        if (!format || !TracesData())
            return;
        va_list args;
        va_start(args, format);
        fsmtrace::WriteDataLine(*m_trace, m_name.c_str(), format, args);
        va_end(args);
    }

    // A line for standard error (the journal) alone, at the priority of its text (see
    // fsmtrace::PriorityOf), one per cause and period; left out when the trace echoes there
    // already.
    void Journal(const std::string& text) {
        if (!TracesData() || !m_trace->ConsoleEcho())
            m_severe.Tell(m_name.c_str(), text.c_str());
    }

    // Ends the period of the standard-error lines: held lines are written with their count.
    void EndSeverePeriod() { m_severe.EndPeriod(); }

    // "T+:" (started) or "T-:" line for a timer entry (mask bit 16), then the formatted text.
    void TraceTimer(const CFsmTimeSignal& timer, bool started, const char* format, ...) {
        if (!m_trace || !(m_debugMask & fsmtrace::kTimers))
            return;
        va_list args;
        va_start(args, format);
        fsmtrace::WriteTimerLine(*m_trace, m_name.c_str(), m_signalNames, timer.m_timerSignal,
                                 timer.m_remaining, started, format, args);
        va_end(args);
    }

    // Current state number, counted from 1 (any thread may ask).
    uint32_t GetState() const { return m_state.load(std::memory_order_relaxed); }
    // The machine's name as given at construction.
    const char* GetName() const { return m_name.c_str(); }
    // The stored mask: the given one with 128 added when it was not 0.
    uint8_t GetDebugMask() const { return m_debugMask; }
    // The trace sink, null when nothing is traced.
    LogTrace* GetTrace() const { return m_trace; }
    // The signal-name table that traces print ids with.
    const SSignalName* GetSignalNames() const { return m_signalNames; }
    // True when TraceData would write: lets callers skip building texts.
    bool TracesData() const { return m_trace && (m_debugMask & fsmtrace::kData); }

  private:
    std::atomic<uint32_t> m_state;    // current state, counted from 1; written by the job thread
    const SFsmState<T, S>* m_table;   // row k-1 describes state k; trusted to cover all states
    std::string m_name;               // machine name, shown 12 characters wide
    const SSignalName* m_signalNames; // names for the "S:" and timer lines
    LogTrace* m_trace;                // not owned; null: no tracing of any kind
    uint8_t m_debugMask;              // stored mask (see GetDebugMask)
    CSevereTrace m_severe;            // errors and warnings to standard error
    char m_line[fsmtrace::kDispatchLineSize]; // dispatch line, reused; job thread only
};
