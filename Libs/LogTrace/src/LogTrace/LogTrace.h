// The sink of all debug tracing: a thread-safe printf-style front end to the log4cplus logger
// "LogTrace", with an optional echo of every text to standard error. No caller ever waits for
// either: texts are queued, and writer threads of their own hand them to log4cplus (whose
// appenders write the trace files) and to standard error. When a queue is full, plain debug
// texts give way to errors, warnings and loss reports, and all of them to the end's texts; what
// finds nothing lighter to displace is dropped and counted, and the count is traced once there is
// room again.
#pragma once

#include <ace/Token.h>
#include <log4cplus/logger.h>

#include "platform/LineWriter.h"

#include <chrono>
#include <cstddef>

class LogTrace {
  public:
    // Fetches the logger "LogTrace"; console echo starts off.
    LogTrace();
    virtual ~LogTrace();
    LogTrace(const LogTrace&) = delete;
    LogTrace& operator=(const LogTrace&) = delete;

    // Slots kept free so that the echo and Append keep their places in the table of virtuals.
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void Reserved3() {}

    // true: every text is also written to standard error, followed by a line end.
    virtual void SetConsoleEcho(bool echo);
    // True when every text is echoed to standard error.
    bool ConsoleEcho();

    // Formats one text (cut to 29999 characters) and logs it as one debug event. A finished text
    // that may contain '%' goes through Append("%s", text), never as the format itself.
    virtual void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Waits at most wait until every text appended before the call (by any instance) is handed
    // to log4cplus and its echo written; false when a writer is stuck. The process calls it
    // before it shuts log4cplus down; every exit waits a moment for it by itself.
    static bool Flush(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The same for log4cplus alone: false while the trace writer is stuck in an appender (its
    // file's disk is frozen), which log4cplus then cannot be shut down under.
    static bool FlushTrace(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The same, giving up as well once nothing was written for stuck (a frozen trace disk).
    static bool FlushTrace(std::chrono::milliseconds wait, std::chrono::milliseconds stuck);
    // From now on every text, here and on standard error, outweighs all before it: the process
    // ends, and what it says now is its account (called once the end's report begins).
    static void Ending();
    // The weight of a text: errors, warnings and loss reports are severe, the rest debug; once
    // the end began, all are final.
    static platform::LineWeight WeightOf(const char* text);
    // Texts dropped so far because the trace writer could not keep up.
    static uint64_t Dropped();
    // For tests: while held, the trace writer hands nothing to log4cplus, as if its file hung.
    static void HoldWriter(bool held);

    // The bytes of text that may wait for log4cplus.
    static constexpr std::size_t kQueueLimitBytes = 4 << 20;

  private:
    bool m_consoleEcho = false; // echo to standard error
    ACE_Token m_lock;           // queues each Append's texts as one unit; no write under it
    log4cplus::Logger m_logger; // the logger "LogTrace"
};
