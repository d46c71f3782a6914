#include "Libs/LogTrace/src/LogTrace/LogTrace.h"

#include "platform/LineWriter.h"
#include "platform/StandardError.h"

#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/threads.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Set once the end's report begins.
std::atomic<bool> gEnding{false};

// True when word starts text at p: at the text's start or after a blank, followed by a blank,
// a colon or the end.
bool WordAt(const char* text, const char* p, const char* word) {
    const std::size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0)
        return false;
    if (p != text && !std::isspace(static_cast<unsigned char>(p[-1])))
        return false;
    return p[n] == '\0' || p[n] == ':' || std::isspace(static_cast<unsigned char>(p[n]));
}

log4cplus::Logger TraceLogger() {
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"));
}

// One debug event, stamped with the time and thread of the Append that made it.
void LogEvent(const platform::SOutputLine& line) {
    static const log4cplus::Logger logger = TraceLogger();
    const log4cplus::spi::InternalLoggingEvent event(
        logger.getName(), log4cplus::DEBUG_LOG_LEVEL, log4cplus::tstring(),
        log4cplus::MappedDiagnosticContextMap(), line.text, line.thread, log4cplus::tstring(),
        std::chrono::time_point_cast<log4cplus::helpers::Duration>(line.time), kLocationFile,
        kLocationLine, kLocationFunction);
    logger.forcedLog(event);
}

std::string DropNote(uint64_t dropped) {
    const std::string text = "WARNING: " + std::to_string(dropped) +
                             " trace lines were dropped: the trace log did not take them in time.";
    // The trace is what is behind; standard error has its own writer.
    platform::WriteStandardError(text + "\n", platform::Priority::Warning);
    return "\n\t" + text;
}

void FlushAtExit();

// One writer for the process, as there is one logger "LogTrace"; made on first use and never
// freed, since texts may still come while the process ends.
platform::LineWriter& Writer() {
    static platform::LineWriter* writer = [] {
        auto* made =
            new platform::LineWriter(LogEvent, DropNote, LogTrace::kQueueLimitBytes, "dax-trace");
        std::atexit(FlushAtExit);
        return made;
    }();
    return *writer;
}

void FlushAtExit() {
    Writer().Flush(std::chrono::seconds(2));
}

} // namespace

LogTrace::LogTrace() : m_logger(TraceLogger()) {
    Writer();
}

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
    char text[kTextSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, kTextSize, format, args);
    va_end(args);
    if (n < 0)
        return;
    const std::size_t length =
        static_cast<std::size_t>(n) < kTextSize ? static_cast<std::size_t>(n) : kTextSize - 1;
    const bool logged = m_logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL);
    const platform::LineWeight weight = WeightOf(text);
    // Under the lock both queues take the texts in the same order; nothing is written here.
    ACE_Guard<ACE_Token> guard(m_lock);
    if (logged)
        Writer().Push(platform::SOutputLine{std::string(text, length),
                                            std::chrono::system_clock::now(),
                                            log4cplus::thread::getCurrentThreadName(), weight});
    if (m_consoleEcho) {
        std::string echo(text, length);
        echo += '\n';
        platform::EchoStandardError(std::move(echo), weight);
    }
}

void LogTrace::Ending() {
    gEnding = true;
    platform::EndingStandardError();
}

platform::LineWeight LogTrace::WeightOf(const char* text) {
    if (gEnding)
        return platform::LineWeight::Final;
    if (!text)
        return platform::LineWeight::Debug;
    if (std::strstr(text, "datagrams lost") != nullptr)
        return platform::LineWeight::Severe;
    for (const char* p = text; *p; ++p)
        for (const char* word : {"ERROR", "Error", "WARNING", "Warning"})
            if (*p == *word && WordAt(text, p, word))
                return platform::LineWeight::Severe;
    return platform::LineWeight::Debug;
}

bool LogTrace::Flush(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    const bool traced = Writer().Flush(wait);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return platform::FlushStandardError(left.count() > 0 ? left : std::chrono::milliseconds(0)) &&
           traced;
}

bool LogTrace::FlushTrace(std::chrono::milliseconds wait) {
    return Writer().Flush(wait);
}

bool LogTrace::FlushTrace(std::chrono::milliseconds wait, std::chrono::milliseconds stuck) {
    return Writer().Flush(wait, stuck);
}

uint64_t LogTrace::Dropped() {
    return Writer().Dropped();
}

void LogTrace::HoldWriter(bool held) {
    Writer().Hold(held);
}
