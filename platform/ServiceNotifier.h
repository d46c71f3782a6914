// What the service manager (systemd) is told about the process: while it starts, what it waits
// for, with the start timeout extended; when it is ready; a status line kept current; watchdog
// pings while the job thread and the other proven threads are alive; and when it stops.
// Without NOTIFY_SOCKET in the environment nothing is sent and no thread is started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// True when standard error is a stream of systemd's journal (JOURNAL_STREAM names it), which
// reads a "<N>" at the start of a line as the line's priority.
bool StandardErrorIsJournal();

class ServiceNotifier {
  public:
    // A thread proven alive: a counter that grows several times a second while it runs (once a
    // second would race the looks, and a round a moment late would stop a ping).
    struct SBeat {
        std::string name;                // named in the trace when it stops the pings
        std::function<uint64_t()> count; // the counter
    };
    // How the notifier looks at the process; called on the notifier's own thread.
    struct SProbes {
        std::function<uint64_t()> rounds;    // grows whenever the job thread comes back for work
        std::function<void()> wake;          // makes an idle job thread come back once
        std::function<std::string()> status; // the status line of the moment
        std::vector<SBeat> beats;            // the other threads proven alive
    };
    // Where the notifier's own complaints go (a failed sd_notify); standard error by default.
    using Report = std::function<void(const std::string& text)>;

    explicit ServiceNotifier(Report report = {});
    // Stopping, if it has not been said.
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // True when a service manager listens (NOTIFY_SOCKET is set).
    bool Enabled() const { return m_enabled; }

    // Start-up: every second until Ready, EXTEND_TIMEOUT_USEC so that waits for a lock or the
    // database do not end in the start timeout, and STATUS=Starting: <phase> when the phase
    // changed. The extension ends after kLongestStart, so a start that hangs still times out.
    void Starting(const std::string& phase);
    // Says what start-up does now.
    void Phase(const std::string& phase);

    // READY=1 with the first status line, then a thread that looks every second: it sends the
    // status line when it changed and, when the manager asked for a watchdog (WATCHDOG_USEC),
    // WATCHDOG=1 as soon as the job thread came back for work and every beat grew since the last
    // ping. An idle job thread is woken after each ping to show that it can come back; a job
    // may thus last up to the watchdog period less the second between two looks.
    void Ready(SProbes probes);

    // Ends the thread, then STOPPING=1. Nothing is sent after it.
    void Stopping();

  private:
    void RunStarting();
    // lastStatus: the status READY went out with.
    void RunReady(std::string lastStatus);
    // Waits until the next look or Stopping/Ready; false when the thread is to end.
    bool WaitLook(std::unique_lock<std::mutex>& lock);
    void EndThread();
    void Send(const std::string& state);

    bool m_enabled;                         // NOTIFY_SOCKET is set
    uint64_t m_watchdogUsec = 0;            // WATCHDOG_USEC for this process, 0 for none
    std::chrono::microseconds m_lookPeriod; // between two looks at the process
    Report m_report;                        // where a failed sd_notify is said
    bool m_sendFailed = false;              // a failed sd_notify was reported: once is enough
    SProbes m_probes;                       // given by Ready
    std::thread m_thread;                   // start-up, then status and watchdog, until Stopping
    std::mutex m_lock;                      // guards m_stop, m_phase
    std::condition_variable m_wake;         // ends the thread's wait
    bool m_stop = false;                    // the running thread is to end
    std::string m_phase;                    // what start-up does now
    bool m_ready = false;                   // READY=1 was sent
    bool m_stopped = false;                 // STOPPING=1 was sent
};

} // namespace platform
