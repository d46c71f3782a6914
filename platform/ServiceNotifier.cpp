#include "platform/ServiceNotifier.h"

#include "platform/StandardError.h"

#include <systemd/sd-daemon.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often the notifier looks at the process; more often under a watchdog shorter than 4 s.
constexpr auto kLookPeriod = std::chrono::microseconds(1'000'000);
// Each look of start-up moves the start timeout this far ahead of now.
constexpr uint64_t kExtendUsec = 30'000'000;
// Start-up waits are bounded (about 10 s per token behind a held lock, the database's busy
// timeout), about two minutes in all; a start-up still going after this hangs.
constexpr auto kLongestStart = std::chrono::minutes(5);

// Through the writer of standard error: the pings never wait for a stalled journal.
void ToStandardError(const std::string& text) {
    WriteStandardError(text + "\n", Priority::Warning);
}

} // namespace

bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st {};
    return ::fstat(2, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

ServiceNotifier::ServiceNotifier(Report report)
    : m_report(report ? std::move(report) : Report(ToStandardError)) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    m_enabled = socket && *socket;
    uint64_t usec = 0;
    if (m_enabled && sd_watchdog_enabled(0, &usec) > 0)
        m_watchdogUsec = usec;
    m_lookPeriod = kLookPeriod;
    if (m_watchdogUsec > 0 && std::chrono::microseconds(m_watchdogUsec / 4) < m_lookPeriod)
        m_lookPeriod = std::chrono::microseconds(m_watchdogUsec / 4);
}

ServiceNotifier::~ServiceNotifier() {
    Stopping();
}

void ServiceNotifier::Starting(const std::string& phase) {
    if (!m_enabled || m_thread.joinable() || m_ready || m_stopped)
        return;
    m_phase = phase;
    m_thread = std::thread([this] { RunStarting(); });
}

void ServiceNotifier::Phase(const std::string& phase) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_phase = phase;
}

void ServiceNotifier::Ready(SProbes probes) {
    if (!m_enabled || m_ready || m_stopped)
        return;
    EndThread(); // start-up's
    m_ready = true;
    m_probes = std::move(probes);
    // The thread starts from the status sent here: one read again there could already be the
    // next, and that change would never be sent.
    std::string status = m_probes.status();
    Send("READY=1\nSTATUS=" + status);
    m_thread = std::thread([this, status] { RunReady(status); });
}

void ServiceNotifier::Stopping() {
    if (!m_enabled || m_stopped)
        return;
    EndThread();
    Send("STOPPING=1");
    m_stopped = true;
}

void ServiceNotifier::EndThread() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    m_stop = false;
}

bool ServiceNotifier::WaitLook(std::unique_lock<std::mutex>& lock) {
    return !m_wake.wait_for(lock, m_lookPeriod, [this] { return m_stop; });
}

void ServiceNotifier::RunStarting() {
    const auto until = Clock::now() + kLongestStart;
    std::string said;
    std::unique_lock<std::mutex> lock(m_lock);
    do {
        const std::string phase = m_phase;
        lock.unlock();
        std::string state;
        if (Clock::now() < until)
            state = "EXTEND_TIMEOUT_USEC=" + std::to_string(kExtendUsec);
        if (phase != said) {
            state += (state.empty() ? "" : "\n") + std::string("STATUS=Starting: ") + phase;
            said = phase;
        }
        if (!state.empty())
            Send(state);
        lock.lock();
    } while (WaitLook(lock));
}

void ServiceNotifier::RunReady(std::string lastStatus) {
    const bool watchdog = m_watchdogUsec > 0;
    const auto period = std::chrono::microseconds(m_watchdogUsec);
    uint64_t lastRounds = m_probes.rounds();
    std::vector<uint64_t> lastBeats;
    for (const SBeat& beat : m_probes.beats)
        lastBeats.push_back(beat.count());
    auto lastPing = Clock::now();
    bool stallSaid = false;
    if (watchdog)
        m_probes.wake();

    std::unique_lock<std::mutex> lock(m_lock);
    while (WaitLook(lock)) {
        lock.unlock();
        const std::string status = m_probes.status();
        if (status != lastStatus) {
            Send("STATUS=" + status);
            lastStatus = status;
        }
        if (watchdog) {
            // Alive when it came back since the last ping: the wake-up sent then is otherwise
            // still waiting behind a job that has not ended.
            std::string waiting = m_probes.rounds() != lastRounds ? "" : "the job thread";
            for (std::size_t i = 0; i < m_probes.beats.size(); ++i)
                if (m_probes.beats[i].count() == lastBeats[i])
                    waiting += (waiting.empty() ? "" : ", ") + m_probes.beats[i].name;
            const auto now = Clock::now();
            if (waiting.empty()) {
                Send("WATCHDOG=1");
                lastPing = now;
                stallSaid = false;
                lastRounds = m_probes.rounds();
                for (std::size_t i = 0; i < m_probes.beats.size(); ++i)
                    lastBeats[i] = m_probes.beats[i].count();
                m_probes.wake();
            } else if (!stallSaid && now - lastPing >= period / 2) {
                // Said before the manager acts, so that the journal names what hangs.
                m_report(
                    "WARNING: no watchdog ping for " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(now - lastPing).count()) +
                    " s: waiting for " + waiting);
                stallSaid = true;
            }
        }
        lock.lock();
    }
}

void ServiceNotifier::Send(const std::string& state) {
    const int r = sd_notify(0, state.c_str());
    if (r > 0 || m_sendFailed)
        return;
    // Once: a manager that cannot be told would otherwise get a line a second.
    m_sendFailed = true;
    m_report(std::string("WARNING: the service manager could not be told \"") +
             state.substr(0, state.find('\n')) +
             "\": " + (r < 0 ? std::strerror(-r) : "NOTIFY_SOCKET is not usable"));
}

} // namespace platform
