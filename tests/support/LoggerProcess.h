// The real daxlogger binary, started in its own process against a suite root.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class LoggerProcess {
  public:
    // Starts build/bin/daxlogger with the arguments, VORM_ROOT=root, the working directory in
    // the suite data directory, standard output and error captured into files under root, and
    // the environment variables given set, and its address space limited to addressSpaceLimit
    // bytes when that is not 0. JOURNAL_STREAM given empty names the captured standard error,
    // as systemd names its journal's stream, so that the logger writes the journal's priority
    // prefixes. outputFd other than -1: standard output and error both go there instead, one
    // stream as the journal's is (a pipe nobody reads: a stalled journal). passedFds: handed
    // over as systemd passes sockets, as descriptors 3, 4, ... with LISTEN_FDS and LISTEN_PID
    // (LISTEN_FDNAMES goes in environment).
    LoggerProcess(const std::string& root, const std::vector<std::string>& args,
                  const std::string& workDir = "",
                  const std::vector<std::pair<std::string, std::string>>& environment = {},
                  uint64_t addressSpaceLimit = 0, int outputFd = -1,
                  const std::vector<int>& passedFds = {});
    // Kills the process if it still runs.
    ~LoggerProcess();
    LoggerProcess(const LoggerProcess&) = delete;
    LoggerProcess& operator=(const LoggerProcess&) = delete;

    int Pid() const { return m_pid; }
    void Signal(int signo) const;
    // Waits for the exit; true with its status (exit code, or 128 + signal) when it ended in time.
    bool WaitExit(std::chrono::milliseconds timeout, int* status);
    bool Running();
    std::string Stderr() const;
    std::string Stdout() const;
    // Waits until the captured standard error contains the text.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

  private:
    int m_pid = -1;           // child process
    bool m_reaped = false;    // waitpid collected it
    int m_status = 0;         // its status once reaped
    std::string m_stdoutPath; // captured standard output
    std::string m_stderrPath; // captured standard error
};

// Resident memory (VmRSS) of a process in KiB, -1 when unknown.
long ResidentKiB(int pid);

// Polls the predicate every 20 ms until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// A pipe whose buffer is already full: whoever writes to it (a stalled journal's stand-in) waits
// until it is read. False when it cannot be made.
bool FullPipe(int fds[2]);

} // namespace testsupport
