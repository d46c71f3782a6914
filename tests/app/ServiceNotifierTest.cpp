// The notifier on its own, against a real notify socket: start-up extends the start timeout
// and names its wait, a thread that stops beating stops the pings and is named, and a manager
// that cannot be told is said once.
#include "platform/ServiceNotifier.h"

#include "NotifySocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// NOTIFY_SOCKET and WATCHDOG_USEC (for this process) while alive.
class ManagerEnvironment {
  public:
    ManagerEnvironment(const std::string& socket, const std::string& watchdogUsec) {
        ::setenv("NOTIFY_SOCKET", socket.c_str(), 1);
        ::setenv("WATCHDOG_USEC", watchdogUsec.c_str(), 1);
        ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    }
    ~ManagerEnvironment() {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
        ::unsetenv("WATCHDOG_PID");
    }
};

TEST(ServiceNotifierTest, StartUpExtendsItsTimeoutAndNamesItsWaitUntilReady) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Ok());
    ManagerEnvironment env(notify.Path(), "0");
    platform::ServiceNotifier notifier;
    notifier.Starting("reading the token store");
    std::this_thread::sleep_for(1500ms);
    notifier.Phase("connecting to the suite database");
    EXPECT_TRUE(notify.WaitFor("STATUS=Starting: connecting to the suite database", 3s))
        << notify.All();
    EXPECT_GE(notify.Times("EXTEND_TIMEOUT_USEC=").size(), 2u) << notify.All();
    EXPECT_EQ(notify.Times("STATUS=Starting: reading the token store").size(), 1u);
    notifier.Ready({[] { return uint64_t{0}; }, [] {}, [] { return std::string("idle"); }, {}});
    const std::size_t extensions = notify.Times("EXTEND_TIMEOUT_USEC=").size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(notify.Times("EXTEND_TIMEOUT_USEC=").size(), extensions) << notify.All();
    EXPECT_EQ(notify.Times("READY=1").size(), 1u);
}

// Pings need the job thread back and every beat grown since the last ping; a thread that stops
// is named once, at half the period, and the pings resume when it beats again.
TEST(ServiceNotifierTest, AThreadThatStopsBeatingStopsThePingsAndIsNamed) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Ok());
    ManagerEnvironment env(notify.Path(), "2000000"); // looks every 0.5 s
    std::atomic<uint64_t> rounds{0};
    std::atomic<uint64_t> timer{0};
    std::atomic<bool> timerRuns{true};
    std::vector<std::string> reports;
    std::mutex reportLock;
    platform::ServiceNotifier notifier([&](const std::string& text) {
        std::lock_guard<std::mutex> guard(reportLock);
        reports.push_back(text);
    });
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            if (timerRuns)
                ++timer;
            std::this_thread::sleep_for(100ms);
        }
    });
    notifier.Ready({[&] { return rounds.load(); },
                    [&] { ++rounds; },
                    [] { return std::string("idle"); },
                    {{"the timer thread", [&] { return timer.load(); }}}});
    EXPECT_TRUE(WaitUntil([&] { return notify.Times("WATCHDOG=1").size() >= 3; }, 3s))
        << notify.All();

    timerRuns = false;
    std::this_thread::sleep_for(700ms); // the ping under way, if any, has gone
    const std::size_t before = notify.Times("WATCHDOG=1").size();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(notify.Times("WATCHDOG=1").size(), before) << notify.All();
    {
        std::lock_guard<std::mutex> guard(reportLock);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("waiting for the timer thread"), std::string::npos) << reports[0];
    }
    timerRuns = true;
    EXPECT_TRUE(WaitUntil([&] { return notify.Times("WATCHDOG=1").size() > before; }, 2s))
        << notify.All();
    notifier.Stopping();
    stop = true;
    ticker.join();
}

TEST(ServiceNotifierTest, AManagerThatCannotBeToldIsSaidOnce) {
    ManagerEnvironment env("/tmp/daxnotify.nobody-listens", "0");
    std::vector<std::string> reports;
    platform::ServiceNotifier notifier([&](const std::string& text) { reports.push_back(text); });
    notifier.Starting("reading the token store");
    std::this_thread::sleep_for(1500ms);
    notifier.Ready({[] { return uint64_t{0}; }, [] {}, [] { return std::string("idle"); }, {}});
    notifier.Stopping();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("could not be told \"EXTEND_TIMEOUT_USEC="), std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("No such file or directory"), std::string::npos) << reports[0];
}

} // namespace
