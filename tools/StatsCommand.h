// daxctl stats: the logger's metrics file on one screen, read at a glance: state, file, rate,
// totals, losses by cause, queue, free space and the time it lasts.
#pragma once

#include <map>
#include <string>

namespace statscommand {

// The samples of a Prometheus text exposition, keyed "name" or "name{a=x,b=y}" (labels in the
// order written, values unescaped); the labels of daxlogger_info go to *info. False with the
// line and the reason in *error at a line that is neither a sample, a comment nor empty.
bool ReadExposition(const std::string& text, std::map<std::string, double>* samples,
                    std::map<std::string, std::string>* info, std::string* error);

// The screen for the samples of a file that was written ageSeconds ago; now is Unix time.
std::string Screen(const std::map<std::string, double>& samples,
                   const std::map<std::string, std::string>& info, const std::string& path,
                   double ageSeconds, double now);

// A file older than this is stale: the logger no longer writes it.
constexpr double kStaleSeconds = 15;

// argv[0] is the first option after "stats". Exit status: 0 shown, 1 the file is missing or
// stale, 2 usage error, 3 the file cannot be read or is not a metrics file.
int Run(int argc, char** argv);

// The lines of "daxctl --help" about it.
extern const char* const kHelp;

} // namespace statscommand
