#include "Libs/LogTrace/src/LogTrace/LogTrace.h"

#include <log4cplus/loggingmacros.h>

#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace {

// Size of the formatting buffer, terminator included.
constexpr std::size_t kTextSize = 30000;

// Location fields of every event, as the suite's log layouts have always shown them.
constexpr const char* kLocationFile = "Libs\\LogTrace\\src\\LogTrace\\LogTrace";
constexpr int kLocationLine = 411;
constexpr const char* kLocationFunction = "LogTrace::Append";

static_assert(std::is_same<log4cplus::tchar, char>::value,
              "texts are handed to log4cplus unconverted; a wide-character build needs widening");

} // namespace

LogTrace::LogTrace() : m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"))) {}

LogTrace::~LogTrace() = default;

void LogTrace::SetConsoleEcho(bool echo) {
    ACE_Guard<ACE_Token> guard(m_lock);
    m_consoleEcho = echo;
}

bool LogTrace::ConsoleEcho() {
    ACE_Guard<ACE_Token> guard(m_lock);
    return m_consoleEcho;
}

void LogTrace::Append(const char* format, ...) {
    if (!format)
        return;
    ACE_Guard<ACE_Token> guard(m_lock);
    // One spare byte for the line end of the echo.
    char text[kTextSize + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, kTextSize, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::size_t length =
        static_cast<std::size_t>(n) < kTextSize ? static_cast<std::size_t>(n) : kTextSize - 1;
    try {
        if (m_logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL))
            log4cplus::detail::macro_forced_log(m_logger, log4cplus::DEBUG_LOG_LEVEL, text,
                                                kLocationFile, kLocationLine, kLocationFunction);
    } catch (...) {
        // A failing appender must not take the caller's thread down; the echo still runs.
    }
    if (m_consoleEcho) {
        text[length] = '\n';
        std::fwrite(text, 1, length + 1, stderr);
    }
}
