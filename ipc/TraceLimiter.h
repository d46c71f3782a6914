// Keeps a flood of one kind of warning (datagrams from other hosts, malformed commands) from
// filling the trace: per cause, the first warning of a period is written at once and the others
// are counted, then written as one line with their count when the period ends.
#pragma once

#include "fsm/CauseCounts.h"
#include "ipc/Callbacks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Any thread may warn; lines reach the trace callback one at a time, in order.
class CTraceLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    // Lines go to trace. EndPeriod is expected about every period (the input check); a period
    // it does not end (logging is off) ends by the limiter's own clock a quarter period later,
    // so that held warnings still come out near their time.
    CTraceLimiter(TextCallback trace, Clock::duration period);
    // Writes what is held.
    ~CTraceLimiter();
    CTraceLimiter(const CTraceLimiter&) = delete;
    CTraceLimiter& operator=(const CTraceLimiter&) = delete;

    // Writes text at once when it is the first of its cause in this period; counts it otherwise.
    void Warn(const std::string& cause, const std::string& text);
    // Ends the period: one line per cause that held warnings back, the latest with their count.
    // For the input check, and wherever warnings must not wait (logging stops, shutdown).
    void EndPeriod();

  private:
    void EndPeriodLocked(Clock::time_point now);
    void Write(const std::string& line);
    // The limiter's own clock: ends a period that holds warnings when nobody else does.
    void RunClock();

    std::mutex m_mutex;              // guards everything below; held while writing
    TextCallback m_trace;            // where the lines go
    const Clock::duration m_longest; // length of a period that EndPeriod does not end
    Clock::time_point m_periodStart; // when the current period began
    CCauseCounts m_causes;           // what each cause wrote and held in this period
    bool m_stopping = false;         // the clock thread is to end
    std::condition_variable m_wake;  // tells the clock thread of both
    std::thread m_clock;             // runs RunClock; last, as it uses the rest
};
