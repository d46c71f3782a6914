// The sink of all debug tracing: a thread-safe printf-style front end to the log4cplus logger
// "LogTrace", with an optional echo of every text to standard error.
#pragma once

#include <ace/Token.h>
#include <log4cplus/logger.h>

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

  private:
    bool m_consoleEcho = false; // echo to standard error
    ACE_Token m_lock;           // makes each Append one unit across threads
    log4cplus::Logger m_logger; // the logger "LogTrace"
};
