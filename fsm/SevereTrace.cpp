#include "fsm/SevereTrace.h"

#include "platform/ServiceNotifier.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace fsmtrace {

namespace {

const char* SkipBlanks(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

bool IsSevere(const char* text) {
    if (!text)
        return false;
    const char* start = SkipBlanks(text);
    for (const char* prefix : {"ERROR", "Error", "WARNING", "Warning"})
        if (StartsWith(start, prefix))
            return true;
    return std::strstr(start, "datagrams lost") != nullptr;
}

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
    return line;
}

std::string CauseOf(const std::string& line) {
    std::string cause;
    for (char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            cause += c;
    return cause;
}

} // namespace fsmtrace

namespace {

// The journal's priority prefix: "<3>" for errors, "<4>" for warnings and loss reports.
const char* PriorityPrefix(const std::string& line) {
    const std::size_t colon = line.find(": ");
    const char* text = line.c_str() + (colon == std::string::npos ? 0 : colon + 2);
    return std::strncmp(text, "ERROR", 5) == 0 || std::strncmp(text, "Error", 5) == 0 ? "<3>"
                                                                                      : "<4>";
}

// Standard error, one write per line.
void WriteToStandardError(const std::string& line) {
    static const bool journal = platform::StandardErrorIsJournal();
    const std::string out = (journal ? PriorityPrefix(line) : "") + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

} // namespace

CSevereTrace::CSevereTrace(Clock::duration idlePeriod, Sink sink)
    : m_sink(sink ? std::move(sink) : Sink(WriteToStandardError)), m_idlePeriod(idlePeriod),
      m_periodStart(Clock::now()) {}

void CSevereTrace::Report(const char* machine, const char* text) {
    if (!fsmtrace::IsSevere(text))
        return;
    const std::string line = fsmtrace::SevereLine(machine, text);
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // While logging is off no input check ends the periods, so they end by the clock.
    if (now - m_periodStart >= m_idlePeriod)
        EndPeriodLocked(now);
    if (m_causes.Admit(fsmtrace::CauseOf(line), line))
        m_sink(line);
}

void CSevereTrace::EndPeriod() {
    std::lock_guard<std::mutex> lock(m_mutex);
    EndPeriodLocked(Clock::now());
}

void CSevereTrace::EndPeriodLocked(Clock::time_point now) {
    m_periodStart = now;
    for (const std::string& line : m_causes.EndPeriod())
        m_sink(line);
}
