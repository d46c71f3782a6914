// Errors, warnings and loss reports of a state machine reach standard error, and so the journal
// under systemd, whatever the debug mask: one line each, at most one per cause and period, the
// ones held back counted in the cause's line at the end of the period.
#pragma once

#include "fsm/CauseCounts.h"
#include "platform/StandardError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace fsmtrace {

// True for the texts that must reach an operator: they start, after blanks and line ends, with
// "ERROR", "Error", "WARNING" or "Warning", or report lost datagrams.
bool IsSevere(const char* text);

// "machine: text" on one line: every run of blanks, tabs and line ends becomes one blank, and a
// path in the suite's form (a backslash join such as /srv/dax\X.dax, or C:\...) becomes the native
// path that a shell takes.
std::string SevereLine(const char* machine, const char* text);

// Every word of text that is a path with a backslash in it (it starts with '/' or a drive
// "X:"), as the native path; words end at blanks and quotes.
std::string NativePathsIn(const std::string& text);

// The journal's priority of a line's text (after "machine: "): errors, warnings, a loss report
// at warning when it counts a loss and at info when every count is 0, anything else at notice.
platform::Priority PriorityOf(const std::string& text);

// The cause a text stands for: the text without its digits, so that counts and numbers in it do
// not make a new cause of every line.
std::string CauseOf(const std::string& line);

} // namespace fsmtrace

// Any thread may report; lines reach the sink one at a time.
class CSevereTrace {
  public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string& line)>;

    // Lines go to sink, by default to standard error through its writer thread (with the
    // journal's priority prefix, see PriorityOf, when standard error is the journal); a period
    // that EndPeriod does not end lasts idlePeriod.
    explicit CSevereTrace(Clock::duration idlePeriod = std::chrono::seconds(30), Sink sink = {});
    CSevereTrace(const CSevereTrace&) = delete;
    CSevereTrace& operator=(const CSevereTrace&) = delete;

    // Writes the text when it is severe and the first of its cause in this period; each line of
    // detail (the reason, what mends it) follows on a line of its own, at the text's priority.
    void Report(const char* machine, const char* text, const std::string& detail = {});
    // Writes the text whatever its severity, as the first of its cause in this period: for
    // lines meant for the journal alone.
    void Tell(const char* machine, const char* text);
    // Ends the period: for every cause that held lines back, its latest with their count.
    void EndPeriod();

  private:
    void Admit(const char* machine, const std::string& line);
    void WriteToStandardError(const std::string& line) const;
    void EndPeriodLocked(Clock::time_point now);

    std::mutex m_mutex;                 // guards everything below; the sink only queues
    std::string m_prefix;               // "machine: " of the lines, for their priority
    Sink m_sink;                        // where the lines go
    const Clock::duration m_idlePeriod; // length of a period nobody ends
    Clock::time_point m_periodStart;    // when the current period began
    CCauseCounts m_causes;              // what each cause wrote and held in this period
};
