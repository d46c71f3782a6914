// The real logger under a service manager's eyes: a unix datagram socket stands in for systemd's
// notify socket, and the test reads what the process tells it (sd_notify) against what it does.

#include "../platform/LockHolder.h"
#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// systemd's end of the notify socket: every message with the time it came.
class NotifySocket {
  public:
    NotifySocket() {
        m_path = "/tmp/daxnotify." + std::to_string(::getpid()) + "." + std::to_string(++s_count);
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        m_thread = std::thread([this] { Read(); });
    }
    ~NotifySocket() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool Ok() const { return m_thread.joinable(); }
    const std::string& Path() const { return m_path; }

    struct SMessage {
        Clock::time_point at; // when it came
        std::string text;     // "READY=1", "WATCHDOG=1\n", ...
    };
    std::vector<SMessage> Messages() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    // Times of the messages holding the assignment ("WATCHDOG=1"), or starting so ("STATUS=").
    std::vector<Clock::time_point> Times(const std::string& assignment) const {
        std::vector<Clock::time_point> times;
        for (const SMessage& m : Messages())
            if (Holds(m.text, assignment))
                times.push_back(m.at);
        return times;
    }
    // Waits for a message holding the assignment (prefix match when it ends in '=' or is
    // longer than a line's start), returning its whole line.
    bool WaitFor(const std::string& assignment, std::chrono::milliseconds timeout,
                 std::string* line = nullptr) const {
        return WaitUntil(
            [&] {
                for (const SMessage& m : Messages())
                    if (Holds(m.text, assignment)) {
                        if (line)
                            *line = LineOf(m.text, assignment);
                        return true;
                    }
                return false;
            },
            timeout);
    }
    std::string All() const {
        std::string all;
        for (const SMessage& m : Messages())
            all += "[" + m.text + "] ";
        return all;
    }

  private:
    static bool Holds(const std::string& text, const std::string& part) {
        return !LineOf(text, part).empty();
    }
    static std::string LineOf(const std::string& text, const std::string& start) {
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            std::string line = text.substr(at, end == std::string::npos ? end : end - at);
            if (line.rfind(start, 0) == 0)
                return line;
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return "";
    }
    void Read() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                continue;
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back({Clock::now(), std::string(buf, static_cast<std::size_t>(n))});
        }
    }

    static inline int s_count = 0;
    std::string m_path;               // socket path, NOTIFY_SOCKET
    int m_fd = -1;                    // bound datagram socket
    std::atomic<bool> m_stop{false};  // ends the reader
    std::thread m_thread;             // reads messages as they come
    mutable std::mutex m_lock;        // guards m_messages
    std::vector<SMessage> m_messages; // what came, in order
};

// True when a UDP port on all local addresses is taken by someone else.
bool PortTaken(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    return taken;
}

// The longest time between two of the points, counting from `from` to `to` as well.
std::chrono::milliseconds LongestGap(std::vector<Clock::time_point> times, Clock::time_point from,
                                     Clock::time_point to) {
    std::vector<Clock::time_point> inside{from};
    for (auto t : times)
        if (t > from && t < to)
            inside.push_back(t);
    inside.push_back(to);
    std::chrono::milliseconds longest{0};
    for (std::size_t i = 1; i < inside.size(); ++i)
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        inside[i] - inside[i - 1]));
    return longest;
}

class ServiceNotifyTest : public LoggerTest {
  protected:
    // The watchdog of the tests: 1 s, so the logger pings every 0.5 s.
    static constexpr const char* kWatchdogUsec = "1000000";

    std::unique_ptr<LoggerProcess> StartNotifying(const std::string& readyText) {
        ::setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
        ::setenv("WATCHDOG_USEC", kWatchdogUsec, 1);
        auto p =
            std::make_unique<LoggerProcess>(suite.Root(), std::vector<std::string>{"-debug", "8"});
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
        if (!readyText.empty()) {
            EXPECT_TRUE(p->WaitForStderr(readyText, 20s)) << p->Stderr();
        }
        return p;
    }

    NotifySocket notify;
};

TEST_F(ServiceNotifyTest, ReadyWhenListeningStatusFollowsTheLoggerAndStoppingAtTheEnd) {
    ASSERT_TRUE(notify.Ok());
    auto p = StartNotifying("");
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << p->Stderr();
    // Both ports were bound when it said so.
    EXPECT_TRUE(PortTaken(kCommandPort));
    EXPECT_TRUE(PortTaken(dataPort));
    EXPECT_EQ(notify.Times("READY=1").size(), 1u);
    EXPECT_TRUE(notify.WaitFor("STATUS=Waiting for a start command", 10s)) << notify.All();

    StartLogging(logDir, "status.dax");
    for (uint32_t s = 0; s < 3; ++s)
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 100)));
    std::string line;
    EXPECT_TRUE(notify.WaitFor("STATUS=Logging to " + logDir + "/status.dax; 3 datagrams; lost 0",
                               10s, &line))
        << notify.All();

    Quit(*p);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 1s)) << notify.All();
    const auto messages = notify.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "STOPPING=1") << "nothing after STOPPING=1";
}

// An idle logger keeps pinging; a job stuck on the token store's lock stops the pings until it
// ends, so that systemd restarts a logger whose state machine hangs.
TEST_F(ServiceNotifyTest, PingsWhileIdleAndPauseWhileAJobWaitsForTheTokenStore) {
    ASSERT_TRUE(notify.Ok());
    auto p = StartNotifying("");
    ASSERT_TRUE(notify.WaitFor("STATUS=Waiting for a start command", 20s)) << p->Stderr();
    const auto idleFrom = Clock::now();
    std::this_thread::sleep_for(3s);
    const auto idleTo = Clock::now();
    EXPECT_GE(notify.Times("WATCHDOG=1").size(), 4u) << notify.All();
    EXPECT_LT(LongestGap(notify.Times("WATCHDOG=1"), idleFrom, idleTo).count(), 1200)
        << notify.All();

    std::chrono::milliseconds stuckGap{0};
    {
        LockHolder lock(suite.Scratch() + "/token.lck");
        ASSERT_TRUE(lock.Locked());
        StartLogging(logDir, "late.dax"); // its job reads tokens and waits for the lock
        ASSERT_TRUE(p->WaitForStderr("File lock failed. Sleep some", 5s)) << p->Stderr();
        const auto stuckFrom = Clock::now();
        std::this_thread::sleep_for(4s);
        stuckGap = LongestGap(notify.Times("WATCHDOG=1"), stuckFrom, Clock::now());
    }
    EXPECT_GE(stuckGap.count(), 3000) << notify.All();
    // Back once the job ends.
    const std::size_t before = notify.Times("WATCHDOG=1").size();
    EXPECT_TRUE(WaitUntil([&] { return notify.Times("WATCHDOG=1").size() >= before + 2; }, 5s))
        << notify.All();
    Quit(*p);
}

TEST_F(ServiceNotifyTest, NeverReadyWhenAPortIsTaken) {
    ASSERT_TRUE(notify.Ok());
    int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(dataPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto p = StartNotifying("");
    int status = -1;
    ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(notify.Times("READY=1").empty()) << notify.All();
    ::close(blocker);
}

} // namespace
