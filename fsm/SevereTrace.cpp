/*
 * Filters and rate-limits a state machine's severe trace texts before they reach a sink. Report
 * keeps only texts that IsSevere accepts, while Tell keeps any non-empty text. Each text becomes
 * one line through SevereLine, and Report adds its detail lines below it. Admit then holds
 * m_mutex, restarts the period by the clock when needed, and lets m_causes decide, by the text's
 * digit-free cause, whether the line goes to the sink now. EndPeriod and the clock flush the lines
 * that were held back. The default sink reads m_prefix, which Admit sets just before any sink
 * call, to find the priority.
 */
#include "fsm/SevereTrace.h"

#include "platform/Paths.h"
#include "platform/ServiceNotifier.h"
#include "platform/StandardError.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace fsmtrace {

namespace {

// Returns a pointer to the first non-space character, or to the terminator. The cast to unsigned
// char keeps isspace defined for bytes above 0x7F.
const char* SkipBlanks(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// Compares only the prefix's length, and strncmp stops at the text's terminator, so "ERR" against
// "ERROR" is false.
bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// Null is never severe. The prefixes are case-sensitive, so a leading "error" is not severe, but a
// loss report counts wherever "datagrams lost" appears.
bool IsSevere(const char* text) {
    if (!text)
        return false;
    const char* start = SkipBlanks(text);
    for (const char* prefix : {"ERROR", "Error", "WARNING", "Warning"})
        if (StartsWith(start, prefix))
            return true;
    return std::strstr(start, "datagrams lost") != nullptr;
}

std::string NativePathsIn(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Words end at a blank, tab, line end or quote, and that separator is copied unchanged
        // after the word. Adjacent separators give an empty word, and word[0] is then the string's
        // terminator.
        const std::size_t end = text.find_first_of(" \t\n'\"", i);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        const std::string word = text.substr(i, stop - i);
        const bool drive =
            word.size() >= 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':';
        // Converts only words with a backslash that start with '/' or a drive such as "C:". A word
        // like "a\b" stays as it is.
        if (word.find('\\') != std::string::npos && (drive || word[0] == '/'))
            out += platform::NativePath(word);
        else
            out += word;
        if (end == std::string::npos)
            break;
        out += text[end];
        i = end + 1;
    }
    return out;
}

// Errors are checked before warnings. A loss report is a warning when any digit from 1 to 9
// appears anywhere in it: "0 datagrams lost" gives Info, but "10 datagrams lost" gives Warning
// because of its '1'.
platform::Priority PriorityOf(const std::string& text) {
    const char* start = SkipBlanks(text.c_str());
    if (StartsWith(start, "ERROR") || StartsWith(start, "Error"))
        return platform::Priority::Error;
    if (StartsWith(start, "WARNING") || StartsWith(start, "Warning"))
        return platform::Priority::Warning;
    if (std::strstr(start, "datagrams lost") != nullptr) {
        for (const char* p = start; *p; ++p)
            if (std::isdigit(static_cast<unsigned char>(*p)) && *p != '0')
                return platform::Priority::Warning;
        return platform::Priority::Info;
    }
    return platform::Priority::Notice;
}

// Leading blanks are skipped, and a blank is written only before the next visible character. So "
// a \n\t b  " becomes "a b", and a null text yields only the prefix.
std::string SevereLine(const char* machine, const char* text) {
    std::string line = machine && *machine ? std::string(machine) + ": " : std::string();
    bool blank = false;
    for (const char* p = SkipBlanks(text ? text : ""); *p; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            blank = true;
            continue;
        }
        if (blank)
            line += ' ';
        blank = false;
        line += *p;
    }
    return NativePathsIn(line);
}

// "12 datagrams lost" and "7 datagrams lost" both give " datagrams lost", so they share one cause.
std::string CauseOf(const std::string& line) {
    std::string cause;
    for (char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            cause += c;
    return cause;
}

} // namespace fsmtrace

// An empty sink becomes a lambda that captures this, so the default sink is bound to this object.
CSevereTrace::CSevereTrace(Clock::duration idlePeriod, Sink sink)
    : m_sink(sink ? std::move(sink)
                  : Sink([this](const std::string& line) { WriteToStandardError(line); })),
      m_idlePeriod(idlePeriod), m_periodStart(Clock::now()) {}

// Standard error through its writer, at the priority of the line's text after the machine's
// name (under m_mutex, like every sink call).
// A line with detail lines after it gives every one the first line's priority.
void CSevereTrace::WriteToStandardError(const std::string& line) const {
    const bool named = !m_prefix.empty() && line.compare(0, m_prefix.size(), m_prefix) == 0;
    const std::string first = line.substr(0, line.find('\n'));
    const platform::Priority priority =
        fsmtrace::PriorityOf(named ? first.substr(m_prefix.size()) : first);
    // Each piece keeps its own '\n', and the last piece gets one added. So "m: ERROR x\nm: fix" is
    // written as "m: ERROR x\n" and then "m: fix\n", both at Error.
    std::size_t start = 0;
    for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
        platform::WriteStandardError(line.substr(start, end + 1 - start), priority);
    platform::WriteStandardError(line.substr(start) + "\n", priority);
}

void CSevereTrace::Report(const char* machine, const char* text, const std::string& detail) {
    // A text that is not severe drops its detail as well.
    if (!fsmtrace::IsSevere(text))
        return;
    std::string line = fsmtrace::SevereLine(machine, text);
    std::size_t start = 0;
    while (start < detail.size()) {
        std::size_t end = detail.find('\n', start);
        if (end == std::string::npos)
            end = detail.size();
        const std::string part =
            fsmtrace::SevereLine(machine, detail.substr(start, end - start).c_str());
        // Skips detail lines that come out as the prefix alone. With machine "rx", a blank detail
        // line gives "rx: ", whose 4 characters equal the prefix length, so it is not appended.
        if (part.size() > (machine && *machine ? std::strlen(machine) + 2 : 0))
            line += "\n" + part;
        start = end + 1;
    }
    Admit(machine, line);
}

// Ignores a null or empty text.
void CSevereTrace::Tell(const char* machine, const char* text) {
    if (text && *text)
        Admit(machine, fsmtrace::SevereLine(machine, text));
}

void CSevereTrace::Admit(const char* machine, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prefix = machine && *machine ? std::string(machine) + ": " : std::string();
    const Clock::time_point now = Clock::now();
    // While logging is off no input check ends the periods, so they end by the clock.
    if (now - m_periodStart >= m_idlePeriod)
        EndPeriodLocked(now);
    // The line reaches the sink only when m_causes admits it under its digit-free cause.
    if (m_causes.Admit(fsmtrace::CauseOf(line), line))
        m_sink(line);
}

void CSevereTrace::EndPeriod() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EndPeriodLocked(Clock::now());
}

// The caller must hold m_mutex. Every line that m_causes.EndPeriod returns goes to the sink, still
// under the lock.
void CSevereTrace::EndPeriodLocked(Clock::time_point now) {
    m_periodStart = now;
    for (const std::string& line : m_causes.EndPeriod())
        m_sink(line);
}
