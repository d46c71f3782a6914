// One candidate recorder as a process of its own: the logger (provisioned, started as a user
// starts it, logging switched on by a start sentence), socat, or the minimal reader. Each run of
// a recorder writes one file; the process is pinned to the recorder's core with taskset and may
// run under callgrind.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace bench {

// Reference is another build of the logger (an earlier revision, say), run exactly like it;
// NoChecksum is the logger with RUNT_PARAM_DAX_CHECKSUM at 0, on a suite of its own; NoSync the
// logger with RUNT_PARAM_DAX_SYNC_PERIOD at 0 (synced only at close).
enum class ERecorder { DaxLogger, Minimal, Socat, Reference, NoChecksum, NoSync };

// True for the logger, its reference build and the logger without checksum.
inline bool IsLogger(ERecorder kind) {
    return kind == ERecorder::DaxLogger || kind == ERecorder::Reference ||
           kind == ERecorder::NoChecksum || kind == ERecorder::NoSync;
}

// Name shown in the report ("daxlogger", "minimal", "socat", "reference", "no-checksum").
const char* RecorderName(ERecorder kind);

// Where the recorders come from and how they run.
struct SRecorderSetup {
    std::string binDir;             // holds daxlogger and dax_minimal_reader
    std::string socat;              // the socat program
    std::string reference;          // the reference build of daxlogger
    std::string vormRoot;           // provisioned suite of the logger
    std::string vormRootNoChecksum; // the same with RUNT_PARAM_DAX_CHECKSUM at 0
    std::string vormRootNoSync;     // the same with RUNT_PARAM_DAX_SYNC_PERIOD at 0
    std::string processName; // -name of the logger; its command port is then the system's choice
    std::string logDir;      // standard output and error of each run go here
    uint16_t dataPort = 0;   // where every recorder receives (the logger's DAX_DATAPORT token)
    int cpu = 1;             // core the recorder is pinned to
};

class CRecorder {
  public:
    CRecorder(ERecorder kind, const SRecorderSetup& setup) : m_kind(kind), m_setup(setup) {}
    ~CRecorder();
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    // Starts the process so that it records into `file` (in an existing directory). With a
    // callgrind output path the process runs under valgrind's callgrind tool. False when the
    // process could not be started.
    bool Launch(const std::string& file, const std::string& callgrindOut, int runNumber);
    // One step of waiting for the recorder: true once it receives on the data port (the logger:
    // once its start sentence has gone out as well). Cheap; call it in a polling loop.
    bool PollReady();
    // False once the process has ended.
    bool Alive();
    // The logger, once ready: sends its start sentence (180) again, or the stop sentence (181).
    bool StartLogging();
    bool StopLogging();
    // Ends the process as its user would (the logger: quit sentence; the others: SIGTERM) and
    // waits up to `seconds`; after that it is killed. True when it ended on its own.
    bool Finish(double seconds);

    pid_t Pid() const { return m_pid; }
    ERecorder Kind() const { return m_kind; }
    const char* Name() const { return RecorderName(m_kind); }
    // Moment the process was started, on the steady clock (bench::Now()).
    double LaunchTime() const { return m_launchTime; }

  private:
    bool WaitExit(double seconds);

    ERecorder m_kind;           // which program
    SRecorderSetup m_setup;     // where it comes from
    pid_t m_pid = -1;           // the running process, -1 when none
    bool m_reaped = true;       // the process has been waited for
    double m_launchTime = 0;    // steady-clock start time
    std::string m_file;         // the file it records into
    uint16_t m_commandPort = 0; // the logger's command port, once known
    bool m_ready = false;       // PollReady has seen it receive
};

// Sends one UDP datagram of `text` to 127.0.0.1:port; false when the kernel refused it.
bool SendText(uint16_t port, const std::string& text);

} // namespace bench
