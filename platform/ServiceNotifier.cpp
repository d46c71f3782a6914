#include "platform/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <cstdlib>

namespace platform {

namespace {

// How often the status line is looked at.
constexpr auto kStatusPeriod = std::chrono::seconds(1);

} // namespace

ServiceNotifier::ServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    m_enabled = socket && *socket;
    uint64_t usec = 0;
    if (m_enabled && sd_watchdog_enabled(0, &usec) > 0)
        m_watchdogUsec = usec;
}

ServiceNotifier::~ServiceNotifier() {
    Stopping();
}

void ServiceNotifier::Ready(SProbes probes) {
    if (!m_enabled || m_thread.joinable() || m_stopped)
        return;
    m_probes = std::move(probes);
    Send("READY=1\nSTATUS=" + m_probes.status());
    m_thread = std::thread([this] { Run(); });
}

void ServiceNotifier::Stopping() {
    if (!m_enabled || m_stopped)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    Send("STOPPING=1");
    m_stopped = true;
}

void ServiceNotifier::Run() {
    using Clock = std::chrono::steady_clock;
    const auto pingPeriod = std::chrono::microseconds(m_watchdogUsec / 2);
    std::string lastStatus;
    uint64_t lastRounds = m_probes.rounds();
    if (m_watchdogUsec > 0)
        m_probes.wake();
    auto nextStatus = Clock::now() + kStatusPeriod;
    auto nextPing = Clock::now() + pingPeriod;

    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        auto until = nextStatus;
        if (m_watchdogUsec > 0 && nextPing < until)
            until = nextPing;
        if (m_wake.wait_until(lock, until, [this] { return m_stop; }))
            return;
        lock.unlock();
        const auto now = Clock::now();
        if (now >= nextStatus) {
            const std::string status = m_probes.status();
            if (status != lastStatus) {
                Send("STATUS=" + status);
                lastStatus = status;
            }
            nextStatus = now + kStatusPeriod;
        }
        if (m_watchdogUsec > 0 && now >= nextPing) {
            // Alive when it came back since the last ping; otherwise the wake-up sent then is
            // still waiting behind the job that has not ended.
            const uint64_t rounds = m_probes.rounds();
            if (rounds != lastRounds) {
                Send("WATCHDOG=1");
                lastRounds = rounds;
                m_probes.wake();
            }
            nextPing += pingPeriod;
            if (nextPing < now)
                nextPing = now + pingPeriod;
        }
        lock.lock();
    }
}

void ServiceNotifier::Send(const std::string& state) const {
    sd_notify(0, state.c_str());
}

} // namespace platform
