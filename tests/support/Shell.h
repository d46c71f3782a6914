// A shell command as a test runs it: its exit status and what it said.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace testsupport {

struct SRun {
    int status = -1;  // exit status; -1 when it did not exit (or could not run)
    std::string text; // what it wrote: standard output, with standard error unless left apart
};

// Runs command with sh; standard error goes into text too unless withErrors is false (then it
// stays the test's own).
inline SRun Shell(const std::string& command, bool withErrors = true) {
    SRun run;
    FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : "")).c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.text.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace testsupport
