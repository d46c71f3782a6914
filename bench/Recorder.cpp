/*
 * Launches one recorder as a child process for each run and drives it until it ends. Launch builds
 * the argument vector (taskset pinning, optional callgrind, then the program) and the environment,
 * then forks and execs. A polling loop calls PollReady until the recorder has bound the data port;
 * for a logger, PollReady then learns its command port and sends the start sentence. Alive and
 * WaitExit reap the child without blocking. Finish is meant to end every run, and the destructor
 * calls it when a run was left unreaped.
 */
#include "bench/Recorder.h"

#include "bench/FeedSender.h"
#include "bench/ProcStat.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The POSIX process environment, copied into the child's environment in Launch.
extern char** environ;

namespace bench {

namespace {

// Full path of a program found on PATH, or the name itself.
std::string OnPath(const std::string& name) {
    // A name that contains a slash is already a path and is not searched.
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    // Falls back to a short default when PATH is unset.
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    // Walks the colon-separated list; for example, with PATH "/usr/local/bin:/usr/bin" and name
    // "taskset", it tries /usr/local/bin/taskset first. An empty entry yields "/name".
    while (from <= dirs.size()) {
        // The last entry has no colon after it, so the end of the string stands in as its colon.
        const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, colon - from) + "/" + name;
        // The first entry that is executable by this process wins.
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = colon + 1;
    }
    // Left bare when nothing matches, so execve later fails and the child exits with 127.
    return name;
}

// The file's directory, or "." for a bare name; it goes into the logger's start sentence.
std::string DirectoryOf(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

// The part after the last slash, or the whole name when there is none.
std::string LeafOf(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

} // namespace

const char* RecorderName(ERecorder kind) {
    switch (kind) {
    case ERecorder::DaxLogger:
        return "daxlogger";
    case ERecorder::Minimal:
        return "minimal";
    case ERecorder::Socat:
        return "socat";
    case ERecorder::Reference:
        return "reference";
    case ERecorder::NoChecksum:
        return "no-checksum";
    case ERecorder::NoSync:
        return "no-sync";
    }
    return "?";
}

// Each call opens its own socket and closes it again, so no state is kept between sentences.
bool SendText(uint16_t port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t n =
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    // A short send counts as failure as well.
    return n == static_cast<ssize_t>(text.size());
}

CRecorder::~CRecorder() {
    // A process still running at destruction gets 10 seconds to quit before it is killed.
    if (m_pid > 0 && !m_reaped)
        Finish(10);
}

bool CRecorder::Launch(const std::string& file, const std::string& callgrindOut, int runNumber) {
    // Refuses a second launch while the previous child has not been reaped.
    if (m_pid > 0 && !m_reaped)
        return false;
    m_file = file;
    m_commandPort = 0;
    m_ready = false;

    // Every program runs under taskset, so the recorder and any valgrind wrapper are pinned to one
    // core.
    std::vector<std::string> args = {OnPath("taskset"), "-c", std::to_string(m_setup.cpu)};
    if (!callgrindOut.empty()) {
        args.insert(args.end(), {OnPath("valgrind"), "-q", "--tool=callgrind",
                                 "--callgrind-out-file=" + callgrindOut, "--dump-instr=no"});
    }
    std::string workDir = ".";
    std::vector<std::string> environment;
    // Any VORM_ROOT inherited from the parent is dropped, so only the one set below for the logger
    // kinds reaches the child.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VORM_ROOT=", 10) != 0)
            environment.emplace_back(*e);
    const std::string port = std::to_string(m_setup.dataPort);
    switch (m_kind) {
    case ERecorder::DaxLogger:
    case ERecorder::Reference:
    case ERecorder::NoChecksum:
    case ERecorder::NoSync: {
        // As a user starts it (scripts/run): in the suite data directory, VORM_ROOT set.
        const std::string& root = m_kind == ERecorder::NoChecksum ? m_setup.vormRootNoChecksum
                                  : m_kind == ERecorder::NoSync   ? m_setup.vormRootNoSync
                                                                  : m_setup.vormRoot;
        // The reference build uses its own binary, and the other logger kinds use daxlogger from
        // binDir; all of them get the same -name argument.
        args.insert(args.end(), {m_kind == ERecorder::Reference ? m_setup.reference
                                                                : m_setup.binDir + "/daxlogger",
                                 "-name", m_setup.processName});
        environment.push_back("VORM_ROOT=" + root);
        // The logger runs from the data directory inside the chosen suite root.
        workDir = root + "/c/ProgramData/Varnholt Maritime/vorm";
        break;
    }
    case ERecorder::Minimal:
        args.insert(args.end(), {m_setup.binDir + "/dax_minimal_reader", port, file});
        break;
    case ERecorder::Socat:
        // Without -b 65536 socat cuts datagrams above 8192 bytes.
        args.insert(args.end(), {OnPath(m_setup.socat), "-u", "-b", "65536",
                                 "UDP-RECV:" + port + ",bind=127.0.0.1,rcvbuf=67108864",
                                 "OPEN:" + file + ",creat,append"});
        break;
    }

    // Everything the child needs is made before the fork: it only calls async-signal-safe
    // functions until exec.
    std::vector<char*> argv;
    // These pointers point into the strings in args and environment, so neither vector may change
    // after this point.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // Each recorder kind appends to its own log file, and the banner separates the runs inside it.
    const std::string log = m_setup.logDir + "/" + Name() + ".log";
    const std::string banner = "\n===== run " + std::to_string(runNumber) + " =====\n";

    // Taken just before the fork, so the startup time includes the fork and exec.
    m_launchTime = Now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The descriptors are opened close-on-exec; the copies that dup2 makes on 0, 1 and 2 do
        // not carry that flag, so only those survive exec.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out >= 0) {
            (void)!::write(out, banner.data(), banner.size());
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        if (in >= 0)
            ::dup2(in, STDIN_FILENO);
        // Exit code 126 marks a failed chdir and 127 a failed exec; the parent learns of either
        // only when the child is reaped.
        if (::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m_pid = pid;
    m_reaped = false;
    return true;
}

// A waitpid that returns 0 or an error leaves the process counted as alive; only reaping it ends
// that.
bool CRecorder::Alive() {
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_reaped = true;
        return false;
    }
    return true;
}

bool CRecorder::PollReady() {
    if (m_ready)
        return true;
    if (!Alive())
        return false;
    // Readiness is judged from the UDP ports the child has bound, not from any message it sends.
    const std::vector<uint16_t> ports = BoundUdpPorts(m_pid);
    if (std::find(ports.begin(), ports.end(), m_setup.dataPort) == ports.end())
        return false;
    if (!IsLogger(m_kind)) {
        m_ready = true;
        return true;
    }
    // The logger binds the data port first, then its command port.
    for (uint16_t p : ports)
        if (p != m_setup.dataPort)
            m_commandPort = p;
    // The command port is the last port in the list other than the data port; while it is still
    // unbound, the logger keeps counting as not ready.
    if (m_commandPort == 0)
        return false;
    // A failed send of the start sentence leaves m_ready false, so the next poll sends it again.
    m_ready = StartLogging();
    return m_ready;
}

bool CRecorder::StartLogging() {
    // The start sentence carries the directory and leaf of the file given to Launch.
    return m_commandPort != 0 && SendText(m_commandPort, "$VTORM,180," + DirectoryOf(m_file) + "," +
                                                             LeafOf(m_file) + ",30\n\r");
}

bool CRecorder::StopLogging() {
    return m_commandPort != 0 && SendText(m_commandPort, "$VTORM,181,\n\r");
}

bool CRecorder::WaitExit(double seconds) {
    const double deadline = Now() + seconds;
    while (!m_reaped) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        // ECHILD means there is no child left to wait for, and that also counts as reaped.
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            m_reaped = true;
            break;
        }
        // Polls every 2 ms until the deadline; false means the process is still running.
        if (Now() > deadline)
            return false;
        ::usleep(2000);
    }
    return true;
}

bool CRecorder::Finish(double seconds) {
    // With nothing running, the call counts as a clean end.
    if (m_pid <= 0 || m_reaped)
        return true;
    // A logger whose command port was never found cannot hear the quit sentence, so it gets
    // SIGTERM like the other kinds.
    if (IsLogger(m_kind) && m_commandPort != 0)
        SendText(m_commandPort, "$VTORM,24,\n\r");
    else
        ::kill(m_pid, SIGTERM);
    // Escalates in three steps: first the user-style stop with `seconds` to exit, then SIGTERM
    // with 5 s, then SIGKILL with 5 s. Only the first step can return true.
    if (WaitExit(seconds))
        return true;
    ::kill(m_pid, SIGTERM);
    if (WaitExit(5))
        return false;
    ::kill(m_pid, SIGKILL);
    WaitExit(5);
    return false;
}

} // namespace bench
