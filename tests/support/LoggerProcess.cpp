/*
 * Starts the logger binary in a forked child with redirected streams, a runtime directory of the
 * suite's own, the chosen environment and optional inherited descriptors, and tracks the child
 * until it is reaped. Running reaps without blocking and records the status once. WaitExit polls
 * Running through WaitUntil. The destructor kills and reaps only a child not yet reaped. Captured
 * output is read back from files under the root, so Stderr and WaitForStderr see whatever the
 * child has written so far.
 */
#include "LoggerProcess.h"

#include "SuiteRoot.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The predicate runs before the deadline check, so it is tried at least once, even with a
        // zero timeout.
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool FullPipe(int fds[2]) {
    if (pipe(fds) != 0 || fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0)
        return false;
    const std::string chunk(4096, 'p');
    // The write end is non-blocking only while filling, so this loop stops when the buffer refuses
    // more. It is then made blocking again, so a later writer waits instead of failing.
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    return fcntl(fds[1], F_SETFL, 0) == 0;
}

long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

LoggerProcess::LoggerProcess(const std::string& root, const std::vector<std::string>& args,
                             const std::string& workDir,
                             const std::vector<std::pair<std::string, std::string>>& environment,
                             uint64_t addressSpaceLimit, int outputFd,
                             const std::vector<int>& passedFds) {
    // A process-wide counter keeps each logger's capture files apart when several loggers share
    // one suite root.
    static int counter = 0;
    ++counter;
    m_stdoutPath = root + "/daxlogger." + std::to_string(counter) + ".out";
    m_stderrPath = root + "/daxlogger." + std::to_string(counter) + ".err";
    std::string cwd = workDir.empty() ? root + "/c/ProgramData/Varnholt Maritime/vorm" : workDir;
    std::string binary = std::string(DAX_BIN_DIR) + "/daxlogger";

    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    // argv is not changed after cargv is built, so cargv's pointers stay valid in the child for
    // execv.
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        // With outputFd given, both streams share it, and the capture files are created but stay
        // empty.
        dup2(outputFd >= 0 ? outputFd : out, 1);
        dup2(outputFd >= 0 ? outputFd : err, 2);
        setenv("VORM_ROOT", root.c_str(), 1);
        unsetenv("ProgramData");
        unsetenv("ODBCINI");
        unsetenv("ODBCSYSINI");
        unsetenv("DAX_LOGNAME");
        unsetenv("XDG_RUNTIME_DIR");
        const std::string runtime = RuntimeDirectoryFor(root);
        mkdir(runtime.c_str(), 0700);
        setenv("RUNTIME_DIRECTORY", runtime.c_str(), 1); // unless the test names another
        for (const auto& variable : environment) {
            std::string value = variable.second;
            struct stat st {};
            // The device:inode is taken from descriptor 2 after the dup2 above, so it names the
            // stream the child actually writes to.
            if (variable.first == "JOURNAL_STREAM" && value.empty() && fstat(2, &st) == 0)
                value = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
            setenv(variable.first.c_str(), value.c_str(), 1);
        }
        if (!passedFds.empty()) {
            // Out of the way first, so that no descriptor is overwritten before it moves.
            std::vector<int> moved;
            // Example: passing 4 and then 3 straight to 3 and 4 would put 4 onto 3 and close the
            // original 3 before it could be copied to 4.
            for (int fd : passedFds)
                moved.push_back(fcntl(fd, F_DUPFD, 100));
            for (std::size_t i = 0; i < moved.size(); ++i) {
                // Exit codes 124 to 127 tell which setup step failed: moving descriptors, the
                // address limit, the working directory, or execv.
                if (moved[i] < 0 || dup2(moved[i], int(3 + i)) < 0)
                    _exit(124);
                close(moved[i]);
            }
            setenv("LISTEN_FDS", std::to_string(passedFds.size()).c_str(), 1);
            // Unless the test names another process, as an inherited environment may.
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 0);
        }
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (addressSpaceLimit != 0) {
            const rlimit limit{addressSpaceLimit, addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(125);
        }
        execv(binary.c_str(), cargv.data());
        _exit(127);
    }
}

LoggerProcess::~LoggerProcess() {
    // Only a child not yet reaped is signalled, so a pid the system has reused after reaping is
    // never killed.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        int status;
        waitpid(m_pid, &status, 0);
    }
}

void LoggerProcess::Signal(int signo) const {
    if (m_pid > 0)
        kill(m_pid, signo);
}

bool LoggerProcess::Running() {
    if (m_reaped)
        return false;
    int status;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_reaped = true;
        // A death by signal is recorded as 128 + signal; for example, SIGKILL (9) reads as 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

bool LoggerProcess::WaitExit(std::chrono::milliseconds timeout, int* status) {
    bool ended = WaitUntil([this] { return !Running(); }, timeout);
    if (ended && status)
        *status = m_status;
    return ended;
}

std::string LoggerProcess::Stderr() const {
    return ReadFile(m_stderrPath);
}
std::string LoggerProcess::Stdout() const {
    return ReadFile(m_stdoutPath);
}

bool LoggerProcess::WaitForStderr(const std::string& text,
                                  std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

} // namespace testsupport
