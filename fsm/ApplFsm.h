// The running state machine: input queues, timers, a job thread that dispatches one signal at a
// time and a timer thread with a 100 ms tick. Any thread may Input; jobs run on the job thread
// only, so no thread that hands signals over ever waits for a job. No queue lock is held while a
// job runs.
#pragma once

#include "fsm/Fsm.h"
#include "fsm/FsmInput.h"
#include "fsm/FsmTimer.h"
#include "fsm/ORMSignal.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Thread.h>
#include <ace/Thread_Manager.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

template <class T, class S> class CApplFsm : public CFsm<T, S> {
  public:
    // The queues and the timer list exist from here on, so signals put in before Start wait.
    CApplFsm(const char* name, uint32_t initialState, const SFsmState<T, S>* table,
             const SSignalName* signalNames, LogTrace* trace, uint8_t debugMask)
        : CFsm<T, S>(name, initialState, table, signalNames, trace, debugMask),
          m_input(std::make_unique<CFsmInput<S>>(trace, signalNames)),
          m_timers(std::make_unique<CFsmTimer<S>>(*m_input)) {}

    // Stops the threads if the controller has not; a derived controller must call StopThreads
    // itself first, since its jobs may be running until then.
    ~CApplFsm() override {
        if (m_threads && !m_stopped)
            StopThreads();
        if (!m_threadsEnded) {
            // A thread may still be inside the runtime: leave it alive rather than free it
            // under that thread. The process is about to end.
            (void)m_threads.release();
            (void)m_timers.release();
            (void)m_input.release();
        }
    }

    // Runs InitJob on the calling thread, then spawns the timer thread and the job thread with
    // the priority and wakes the job thread, which handles what InitJob posted first.
    void Start(uint8_t priority) {
        if (m_threads || m_manual)
            return;
        m_threads = std::make_unique<ACE_Thread_Manager>();
        m_threads->wait_on_exit(0);
        InitJob();
        m_threadsEnded = false;
        if (!Spawn(&CApplFsm::TimerThread, priority, nullptr) ||
            !Spawn(&CApplFsm::JobThread, priority, &m_jobThread))
            this->TraceData("\n\tERROR: Not able to start the threads of the state machine.");
        Wake();
    }

    // For tests and tools: runs InitJob on the calling thread and starts no thread. The caller
    // then drives the machine with RunInternal, RunExternal, RunPending and TickTimers.
    void StartWithoutThreads() {
        if (m_threads || m_manual)
            return;
        m_manual = true;
        InitJob();
    }

    // Any thread: external true puts the signal at the back of the external queue, false at its
    // front. The machine owns the signal from here on; the caller must not use it again.
    void Input(CORMSignal*& signal, bool external) override {
        m_input->Input(static_cast<S*>(signal), external);
    }

    // Any thread: count signals at the back of the external queue under one lock, one wake-up.
    void InputBatch(CORMSignal* const* signals, std::size_t count) override {
        m_input->InputBatch(reinterpret_cast<S* const*>(signals), count);
    }

    // Any thread: count items refused for want of room, as a tally signal with the id where they
    // arrived (see CFsmInput::InputTally).
    void InputTally(int32_t id, uint32_t count) override { m_input->InputTally(id, count); }

    // Back of the internal queue, without a wake-up: for jobs, whose queue is drained next.
    void PostInternal(S* signal) { m_input->PostInternal(signal); }

    // Makes a signal from this machine with the data (ownership passes) and posts it.
    void Post(int32_t id, unsigned char* data = nullptr, int32_t length = 0) {
        PostInternal(new S(id, static_cast<T*>(this), data, length));
    }

    // One-shot timer: after delayMs (counted in 100 ms ticks) the id is delivered with a copy
    // of the data, whose buffer passes to the timer.
    void StartTimer(int32_t id, int32_t delayMs, unsigned char* data = nullptr,
                    int32_t length = 0) {
        auto* entry = new CFsmTimeSignal(id, delayMs, data, length);
        entry->SetSender(static_cast<T*>(this));
        this->TraceTimer(*entry, true, "");
        m_timers->Start(entry);
    }

    // Drops every timer of the id, and an expiry of it that still waits in the internal queue.
    void StopTimer(int32_t id) {
        const CFsmTimeSignal request(id, 0, nullptr, 0);
        this->TraceTimer(request, false, "");
        m_timers->Stop(id);
    }

    // Framework job: keeps the signal, data and all, until the next change of state brings it
    // back to the front of the internal queue. A run's datagram is kept as a signal of its own:
    // the datagrams after it still meet the states one by one, and each saved one comes back
    // with its own data.
    void Save(S*& signal) {
        this->TraceJob("Save");
        if (signal && signal->IsRun()) {
            S* alone = new (std::nothrow)
                S(signal->GetSignalId(), signal->GetSender(), signal->m_data, signal->m_dataLength);
            if (!alone) {
                signal->FreeData(); // no memory to keep it apart: it goes, as with a failed job
                return;
            }
            alone->m_dataOwner = signal->m_dataOwner;
            alone->m_receivedAt = signal->m_receivedAt;
            alone->m_streamAt = signal->m_streamAt;
            alone->m_streamEnd = signal->m_streamEnd;
            signal->m_streamEnd = 0; // the rest of the run is not this record
            m_savedStream = alone->m_streamEnd != 0;
            signal->m_data = nullptr;
            signal->m_dataLength = 0;
            signal->m_dataOwner = nullptr;
            m_input->Save(alone);
            return;
        }
        m_savedStream = signal && signal->m_streamEnd != 0;
        m_input->Save(signal);
        signal = nullptr;
    }

    // Marks both threads cancelled, wakes the job thread and waits for both at most 10 s. The
    // job thread ends after the job it is running; external signals still queued stay there.
    // True when no thread of the machine runs any more; false when one did not end in time, or
    // when a job stops its own machine (its thread ends after it).
    bool StopThreads() {
        if (!m_threads)
            return true;
        m_stopped = true;
        m_cancelled.store(true, std::memory_order_relaxed);
        m_threads->cancel_all();
        Wake();
        // A job that stops its own machine cannot wait for itself.
        if (ACE_OS::thr_equal(ACE_Thread::self(), m_jobThread))
            return false;
        const ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(10);
        if (m_threads->wait(&deadline, false, true) != 0)
            return false;
        m_threadsEnded = true;
        return true;
    }

    // True once StopThreads has begun (any thread): a long job may end early.
    bool Stopping() const { return m_cancelled.load(std::memory_order_relaxed); }

    // After StopThreads: discards every queued and saved signal with its data, so that whatever
    // owns their buffers may go before the machine. False, and nothing done, while a thread of
    // the machine may still run.
    bool DiscardQueued() {
        if (!m_threadsEnded)
            return false;
        m_input->ForEachExternal([this](const S& signal) { Unhandled(signal); });
        m_input->DiscardAll();
        return true;
    }

    // Called by DiscardQueued for each external signal that was never handled, before it goes,
    // and for a signal of the stream a cancellation left.
    virtual void Unhandled(const S& signal) { (void)signal; }

    // Run by Start on the calling thread before the threads exist.
    virtual void InitJob() {}
    // Run on the job thread after the external signals it took at once are all handled, before
    // it looks for more: work that may wait for the end of a batch.
    virtual void ExternalBatchDone() {}
    // Run on the job thread after every signal's job, once a new state is set: causeId and
    // causeCount are the signal's id and m_count, changed whether the job changed the state,
    // kept whether the job took the signal over (a saved one comes again).
    virtual void SignalHandled(int32_t causeId, uint32_t causeCount, bool changed, bool kept) {
        (void)causeId;
        (void)causeCount;
        (void)changed;
        (void)kept;
    }

    // Bounded memory under overload: external signals with this id are refused once the bytes
    // of such signals waiting in the external queue would exceed maxBytes; a refused signal is
    // freed and counted. 0 = no limit. Signals of other ids are never refused.
    void SetExternalByteLimit(int32_t signalId, uint64_t maxBytes) {
        m_input->SetExternalByteLimit(signalId, maxBytes);
    }
    // Signals refused so far (any thread).
    uint64_t ExternalDrops() const { return m_input->ExternalDrops(); }
    // The most bytes of byte-limited signals that waited at once since the backlog last ended.
    uint64_t ExternalBacklogPeak() const { return m_input->BacklogPeak(); }
    // True when none of them waits any more; the peak then starts again from 0.
    bool EndExternalBacklog() { return m_input->EndBacklog(); }

    // The job thread's steps, for a machine started without threads (and used by the thread).
    // Handles internal signals until the queue is empty.
    void RunInternal() {
        while (S* signal = m_input->TakeInternal())
            Handle(signal, true);
    }
    // Any thread before Start: the job thread also takes the stream's signals, each published
    // before an external signal ahead of it (see SignalStream.h).
    void SetSignalStream(ISignalStream<S>* stream) { m_input->SetStream(stream); }
    // The stream's producer published (its thread).
    void StreamPublished() { m_input->StreamPublished(); }

    // Handles one signal of the stream, else one external signal (a run all its datagrams);
    // false when none was waiting.
    bool RunExternal() {
        if (ISignalStream<S>* stream = m_input->Stream()) {
            if (S* signal = stream->Take(stream->Published())) {
                while (signal) {
                    RunInternal();
                    signal = HandleExternal(signal);
                }
                ExternalBatchDone();
                return true;
            }
        }
        if (!m_input->TryWaitExternal())
            return false;
        S* signal = HandleExternal(m_input->TakeExternal());
        while (signal) {
            RunInternal();
            signal = HandleExternal(signal);
        }
        ExternalBatchDone();
        return true;
    }
    // Alternates both until nothing waits.
    void RunPending() {
        do
            RunInternal();
        while (RunExternal());
    }
    // The timer thread's tick, for a machine started without threads: counts all timers down.
    void TickTimers(int32_t elapsedMs) { m_timers->Tick(elapsedMs); }

    // Grows each time the job thread comes back for its next signal (any thread); it stands
    // still while a job runs.
    uint64_t JobThreadReturns() const { return m_input->JobReturns(); }
    // Ends a period of the queue-size warning (any thread): what it held back is written.
    void EndQueueWarningPeriod() { m_input->EndWarningPeriod(); }
    // Grows with every tick of the timer thread, ten a second while it lives (any thread).
    uint64_t TimerTicks() const { return m_timerTicks.load(std::memory_order_relaxed); }

    // Threads of the machine still running (0 before Start and after StopThreads).
    std::size_t RunningThreads() const { return m_threads ? m_threads->count_threads() : 0; }

  private:
    // Dispatches a taken signal, deletes it unless the job took it over, and on a change of
    // state brings the saved signals back. A job's exception is traced, never passed on.
    // A run is dispatched one datagram at a time, each as the signal's data and in the state the
    // one before it left, as if each had come on its own: from the internal queue (internal) its
    // rest goes back to that queue's front, behind the saved signals a change of state brings
    // back; from the external queue it is returned while datagrams are left in it, for the caller
    // to hand in again once the internal queue is drained.
    S* Handle(S* signal, bool internal) {
        if (signal && signal->IsRun() && !signal->TakeNextOfRun()) {
            delete signal; // nothing left in it
            return nullptr;
        }
        bool changed = false;
        // The job may take the signal over: what SignalHandled needs is read first.
        const int32_t causeId = signal ? signal->GetSignalId() : 0;
        const uint32_t causeCount = signal ? signal->m_count : 0;
        // So is the stream record it is, told to the stream once the job returned.
        const uint64_t streamAt = signal ? signal->m_streamAt : 0;
        const uint64_t streamEnd = signal ? signal->m_streamEnd : 0;
        m_savedStream = false;
        try {
            changed = this->Dispatch(signal);
        } catch (...) {
            // The job did not finish: its signal (a run's datagram in hand) is freed, uncounted.
            this->TraceData("\n\tERROR: A job ended with an exception.");
            if (signal)
                signal->FreeData();
        }
        const bool kept = signal == nullptr; // saved for a later state, or deleted by the job
        if (streamEnd != 0) {
            if (ISignalStream<S>* stream = m_input->Stream()) {
                if (m_savedStream)
                    stream->Held(streamAt, streamEnd);
                else
                    stream->Handled(streamAt, streamEnd);
            }
        }
        S* rest = signal && signal->RunLeft() != 0 ? signal : nullptr;
        if (!rest)
            delete signal;
        if (rest && internal) {
            m_input->PutBackInternal(rest);
            rest = nullptr;
        }
        if (changed)
            m_input->RestoreSaved();
        SignalHandled(causeId, causeCount, changed, kept);
        return rest;
    }

    // Handle for a signal from the external queue; a wake-up is only deleted.
    S* HandleExternal(S* signal) {
        if (!signal)
            return nullptr;
        if (signal->GetSignalId() == sig::TIMEHANDL) {
            delete signal;
            return nullptr;
        }
        return Handle(signal, false);
    }

    // Spawns a thread of the machine with the priority, or with the default one when the system
    // refuses that priority; false when no thread could be made.
    bool Spawn(ACE_THR_FUNC function, uint8_t priority, ACE_thread_t* id) {
        const long flags = THR_NEW_LWP | THR_JOINABLE;
        return m_threads->spawn(function, this, flags, id, nullptr, priority) != -1 ||
               m_threads->spawn(function, this, flags, id, nullptr, ACE_DEFAULT_THREAD_PRIORITY) !=
                   -1;
    }

    // Wake-up of the job thread: a data-less -1 at the front of the external queue.
    void Wake() { m_input->Input(new S(sig::TIMEHANDL, nullptr, 0), false); }

    // Takes everything the external queue holds at once and handles it one signal (one datagram
    // of a run) at a time, draining the internal queue before each (the first after a wake-up
    // too: a timer posts its expiry before the wake-up), as if they had been taken one by one. A
    // cancellation leaves the rest of the batch unhandled.
    static ACE_THR_FUNC_RETURN JobThread(void* machine) {
        auto* self = static_cast<CApplFsm*>(machine);
        CSignalQueue<S> batch;
        S* run = nullptr; // a run with datagrams left, back at the batch's front
        // StopThreads marks m_cancelled before it cancels the threads: the same test without
        // the thread manager's lock.
        while (!self->m_cancelled.load(std::memory_order_relaxed)) {
            self->RunInternal();
            self->m_input->WaitAndTakeAll(batch);
            if (!self->RunStream())
                break;
            while (S* signal = batch.PopFront()) {
                self->RunInternal();
                // What the stream published before this signal goes first.
                if (signal != run && !self->RunStream()) {
                    batch.PushFront(signal);
                    self->m_input->PutBack(batch);
                    return 0;
                }
                if (self->m_cancelled.load(std::memory_order_relaxed)) {
                    // Back into the queue, data and all: DiscardQueued accounts for them.
                    batch.PushFront(signal);
                    self->m_input->PutBack(batch);
                    return 0;
                }
                if (signal != run)
                    self->m_input->Handled();
                // A run's next datagram comes after the internal queue too, like a signal of its
                // own, and before the next signal.
                run = self->HandleExternal(signal);
                if (run)
                    batch.PushFront(run);
            }
            batch.ReleaseIfLarge(); // a backlog's ring goes with it
            self->ExternalBatchDone();
        }
        return 0;
    }

    // Handles the stream's signals published by now, each as an external one, the batch done
    // every kStreamBatch of them; false when a cancellation came first (the signal in hand is
    // told to Unhandled and goes, the rest stays in the stream).
    bool RunStream() {
        ISignalStream<S>* stream = m_input->Stream();
        if (!stream)
            return true;
        const uint64_t upTo = stream->Published();
        std::size_t handled = 0;
        bool cancelled = false;
        while (!cancelled) {
            S* signal = stream->Take(upTo);
            if (!signal)
                break;
            while (signal) {
                RunInternal();
                if (m_cancelled.load(std::memory_order_relaxed)) {
                    Unhandled(*signal);
                    delete signal;
                    cancelled = true;
                    break;
                }
                signal = HandleExternal(signal);
            }
            if (++handled % kStreamBatch == 0)
                ExternalBatchDone();
        }
        if (handled % kStreamBatch != 0)
            ExternalBatchDone();
        return !cancelled;
    }

    bool m_savedStream = false; // the job running saved a record of the stream (job thread)

    // Signals of the stream handled between two ExternalBatchDone calls at most.
    static constexpr std::size_t kStreamBatch = 64;

    static ACE_THR_FUNC_RETURN TimerThread(void* machine) {
        auto* self = static_cast<CApplFsm*>(machine);
        const ACE_thread_t id = ACE_Thread::self();
        const ACE_Time_Value tick(0, CFsmTimer<S>::kTickMs * 1000);
        while (!self->m_threads->testcancel(id)) {
            self->m_timerTicks.fetch_add(1, std::memory_order_relaxed);
            try {
                self->m_timers->Tick(CFsmTimer<S>::kTickMs);
            } catch (...) {
                // Out of memory for an expiry: the timer stays due and is tried on the next tick.
            }
            ACE_OS::sleep(tick);
        }
        return 0;
    }

    std::unique_ptr<CFsmInput<S>> m_input;         // queues and saved list
    std::unique_ptr<CFsmTimer<S>> m_timers;        // timer list
    std::unique_ptr<ACE_Thread_Manager> m_threads; // spawns, cancels and waits for both threads
    bool m_manual = false;                         // started without threads
    bool m_stopped = false;                        // StopThreads has run
    std::atomic<bool> m_cancelled{false};          // the same, as the job thread reads it
    bool m_threadsEnded = true;                    // no thread of the machine is running
    ACE_thread_t m_jobThread{};                    // the job thread, once spawned
    std::atomic<uint64_t> m_timerTicks{0};         // ticks of the timer thread
};
