// What the service manager (systemd) is told about the process: when it is ready, a status
// line kept current, watchdog pings while the job thread is proven alive, and when it stops.
// Without NOTIFY_SOCKET in the environment nothing is sent and no thread is started.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class ServiceNotifier {
  public:
    // How the notifier looks at the process; called on the notifier's own thread.
    struct SProbes {
        std::function<uint64_t()> rounds;    // grows whenever the job thread comes back for work
        std::function<void()> wake;          // makes an idle job thread come back once
        std::function<std::string()> status; // the status line of the moment
    };

    ServiceNotifier();
    // Stopping, if it has not been said.
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // True when a service manager listens (NOTIFY_SOCKET is set).
    bool Enabled() const { return m_enabled; }

    // READY=1 with the first status line, then a thread that sends the status line when it
    // changes and, when the manager asked for a watchdog (WATCHDOG_USEC), WATCHDOG=1 every half
    // period in which the job thread came back for work. An idle job thread is woken once per
    // period to show that it can; a job that does not end stops the pings.
    void Ready(SProbes probes);

    // Ends the thread, then STOPPING=1. Nothing is sent after it.
    void Stopping();

  private:
    void Run();
    void Send(const std::string& state) const;

    bool m_enabled;                 // NOTIFY_SOCKET is set
    uint64_t m_watchdogUsec = 0;    // WATCHDOG_USEC for this process, 0 for none
    SProbes m_probes;               // given by Ready
    std::thread m_thread;           // status and watchdog, from Ready to Stopping
    std::mutex m_lock;              // guards m_stop
    std::condition_variable m_wake; // ends the thread's wait at Stopping
    bool m_stop = false;            // Stopping was called
    bool m_stopped = false;         // STOPPING=1 was sent
};

} // namespace platform
