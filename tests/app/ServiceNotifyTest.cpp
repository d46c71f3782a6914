// The real logger under a service manager's eyes: a unix datagram socket stands in for systemd's
// notify socket, and the test reads what the process tells it (sd_notify) against what it does.

#include "../platform/LockHolder.h"
#include "../support/LoggerTest.h"
#include "NotifySocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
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
    // The watchdog of the tests: 6 s. The logger looks every second.
    static constexpr const char* kWatchdogUsec = "6000000";
    static constexpr auto kWatchdog = 6s;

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
    EXPECT_TRUE(notify.WaitFor("STATUS=Waiting for a start command", 10s))
        << notify.All() << p->Stderr();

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

// An idle logger pings every second. A job held past half the watchdog period (on the token
// store's lock) stops the pings while it lasts, and the next ping comes as soon as it ends, well
// inside the period: pinging only at half-period checks put that ping a whole period after the
// last one, where systemd kills. A job that does not end stops the pings for good.
TEST_F(ServiceNotifyTest, PingsEverySecondAndAsSoonAsAJobHeldPastHalfThePeriodEnds) {
    ASSERT_TRUE(notify.Ok());
    auto p = StartNotifying("");
    ASSERT_TRUE(notify.WaitFor("STATUS=Waiting for a start command", 20s)) << p->Stderr();
    const auto idleFrom = Clock::now();
    std::this_thread::sleep_for(4s);
    const auto idleTo = Clock::now();
    EXPECT_GE(notify.Times("WATCHDOG=1").size(), 3u) << notify.All();
    EXPECT_LT(LongestGap(notify.Times("WATCHDOG=1"), idleFrom, idleTo).count(), 2000)
        << notify.All();

    Clock::time_point stuckFrom;
    Clock::time_point released;
    {
        LockHolder lock(suite.Scratch() + "/token.lck");
        ASSERT_TRUE(lock.Locked());
        StartLogging(logDir, "late.dax"); // its job reads tokens and waits for the lock
        ASSERT_TRUE(p->WaitForStderr("File lock failed. Sleep some", 5s)) << p->Stderr();
        stuckFrom = Clock::now();
        std::this_thread::sleep_for(kWatchdog / 2 + 500ms);
        released = Clock::now();
    }
    // A ping may still come at the first look after the job began (the job thread came back
    // before taking it), none after that until the job ends.
    for (auto t : notify.Times("WATCHDOG=1"))
        EXPECT_FALSE(t > stuckFrom + 1200ms && t < released) << notify.All();
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (auto t : notify.Times("WATCHDOG=1"))
                if (t > released)
                    return true;
            return false;
        },
        5s))
        << notify.All();
    std::chrono::milliseconds afterRelease{0};
    for (auto t : notify.Times("WATCHDOG=1"))
        if (t > released) {
            afterRelease = std::chrono::duration_cast<std::chrono::milliseconds>(t - released);
            break;
        }
    EXPECT_LT(afterRelease.count(), 1800) << notify.All();
    // No gap came near the period, and no stall was said.
    const auto all = notify.Times("WATCHDOG=1");
    EXPECT_LT(LongestGap(all, all.front(), all.back()).count(), 5800) << notify.All();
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

// The sockets go to the service manager's store once bound, a data port move replaces the stored
// one, and the operator's end takes both out; a termination signal leaves them there.
TEST_F(ServiceNotifyTest, TheSocketsGoToTheStoreFollowAPortMoveAndLeaveItAtTheOperatorsEnd) {
    ASSERT_TRUE(notify.Ok());
    // The ports stored under a name, in the order they were given, and the removals of it.
    auto stored = [&](const std::string& name) {
        std::vector<uint16_t> ports;
        for (const auto& m : notify.Messages())
            if (m.text.find("FDSTORE=1") != std::string::npos &&
                m.text.find("FDNAME=" + name) != std::string::npos)
                ports.insert(ports.end(), m.ports.begin(), m.ports.end());
        return ports;
    };
    auto removals = [&](const std::string& name) {
        int count = 0;
        for (const auto& m : notify.Messages())
            count += m.text == "FDSTOREREMOVE=1\nFDNAME=" + name ? 1 : 0;
        return count;
    };
    auto p = StartNotifying("");
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << p->Stderr();
    EXPECT_EQ(stored("data"), std::vector<uint16_t>{dataPort}) << notify.All();
    EXPECT_EQ(stored("command"), std::vector<uint16_t>{kCommandPort}) << notify.All();
    EXPECT_EQ(removals("data") + removals("command"), 0);

    const uint16_t moved = FreeUdpPort();
    ASSERT_EQ(std::system(("VORM_ROOT='" + suite.Root() + "' '" + DAX_BIN_DIR +
                           "/daxctl' token set DAX_DATAPORT " + std::to_string(moved))
                              .c_str()),
              0);
    StartLogging(logDir, "moved.dax");
    ASSERT_TRUE(WaitUntil([&] { return stored("data").size() == 2; }, 10s))
        << notify.All() << p->Stderr();
    EXPECT_EQ(stored("data"), (std::vector<uint16_t>{dataPort, moved}));
    EXPECT_EQ(removals("data"), 1) << "the old one first";

    Quit(*p);
    EXPECT_EQ(removals("data"), 2) << notify.All();
    EXPECT_EQ(removals("command"), 1) << notify.All();

    // A termination signal: the process ends, the sockets stay with the service manager.
    p = StartNotifying("");
    ASSERT_TRUE(WaitUntil([&] { return stored("command").size() == 2; }, 20s)) << notify.All();
    p->Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(removals("command"), 1) << notify.All();
}

// A stale socket in the store under the data name (its port changed while no process ran) is
// taken out of the store before the one in use goes in, so that it is not handed over again.
TEST_F(ServiceNotifyTest, AStaleStoredDataSocketIsReplacedInTheStore) {
    ASSERT_TRUE(notify.Ok());
    const int staleFd = WildcardUdpSocket(FreeUdpPort());
    const int dataFd = WildcardUdpSocket(dataPort);
    ASSERT_GE(staleFd, 0);
    ASSERT_GE(dataFd, 0);
    ::setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
    auto p = std::make_unique<LoggerProcess>(
        suite.Root(), std::vector<std::string>{"-debug", "8"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:data"}}, 0, -1,
        std::vector<int>{staleFd, dataFd});
    ::unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << p->Stderr();
    int removed = -1, stored = -1, at = 0;
    for (const auto& m : notify.Messages()) {
        if (m.text == "FDSTOREREMOVE=1\nFDNAME=data" && removed < 0)
            removed = at;
        if (m.text.find("FDNAME=data") != std::string::npos &&
            m.text.find("FDSTORE=1") != std::string::npos &&
            m.ports == std::vector<uint16_t>{dataPort})
            stored = at;
        ++at;
    }
    EXPECT_GE(removed, 0) << notify.All();
    EXPECT_GT(stored, removed) << notify.All();
    Quit(*p);
    ::close(staleFd);
    ::close(dataFd);
}

// After an upgrade the store may hold an older socket on the data port beside the socket unit's.
// While something waits in it, it stays in the store: a stop or a kill before it is read empty
// loses nothing. A later start that finds it empty takes it out.
TEST_F(ServiceNotifyTest, AnOlderSocketLeavesTheStoreOnlyOnceFoundEmpty) {
    ASSERT_TRUE(notify.Ok());
    const int olderFd = WildcardUdpSocket(dataPort);
    ASSERT_GE(olderFd, 0);
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(0, 100))); // waits in the older one
    const int unitFd = WildcardUdpSocket(dataPort);      // bound last: what comes now is its
    ASSERT_GE(unitFd, 0);
    auto start = [&] {
        ::setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "8"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:data"}}, 0,
            -1, std::vector<int>{unitFd, olderFd});
        ::unsetenv("NOTIFY_SOCKET");
        return p;
    };
    auto removals = [&](std::size_t from) {
        const auto messages = notify.Messages();
        return std::count_if(
            messages.begin() + std::ptrdiff_t(from), messages.end(),
            [](const auto& m) { return m.text == "FDSTOREREMOVE=1\nFDNAME=data"; });
    };
    auto p = start();
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << p->Stderr();
    ASSERT_TRUE(p->WaitForStderr("what waits in it is received first", 20s)) << p->Stderr();
    EXPECT_EQ(removals(0), 0) << notify.All();
    ASSERT_TRUE(WaitUntil(
        [&] { // read empty by the logger
            char byte = 0;
            return ::recv(olderFd, &byte, 1, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC) < 0;
        },
        20s))
        << p->Stderr();
    p->Signal(SIGTERM); // the sockets stay with the service manager
    ASSERT_TRUE(p->WaitExit(30s, nullptr)) << p->Stderr();

    const std::size_t before = notify.Messages().size();
    p = start();
    ASSERT_TRUE(WaitUntil([&] { return removals(before) == 1; }, 20s)) << notify.All();
    EXPECT_EQ(p->Stderr().find("received first"), std::string::npos) << p->Stderr();
    Quit(*p);
    ::close(olderFd);
    ::close(unitFd);
}

// A termination that comes while the logger starts (here it waits for the token store's lock,
// before it has a state machine) ends it once it can, and it takes nothing off its ports: what
// waits in the sockets the service manager keeps is there for the next start.
TEST_F(ServiceNotifyTest, ATerminationWhileStartingEndsItAndLeavesItsPortsAsTheyWere) {
    const int dataFd = WildcardUdpSocket(dataPort), commandFd = WildcardUdpSocket(kCommandPort);
    ASSERT_GE(dataFd, 0);
    ASSERT_GE(commandFd, 0);
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(0, 100)));
    ASSERT_TRUE(SendUdp(kCommandPort, "$VTORM,181,\n\r"));
    auto waiting = [](int fd) {
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC) >= 0;
    };
    LockHolder lock(suite.Scratch() + "/token.lck");
    ASSERT_TRUE(lock.Locked());
    LoggerProcess p(
        suite.Root(), std::vector<std::string>{"-debug", "8"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}}, 0, -1,
        std::vector<int>{dataFd, commandFd});
    ASSERT_TRUE(p.WaitForStderr("File lock failed. Sleep some", 20s)) << p.Stderr();
    p.Signal(SIGTERM);
    // The lock stays held: each token read would wait for it its full 10 s.
    int status = -1;
    ASSERT_TRUE(p.WaitExit(30s, &status)) << p.Stderr();
    lock.Release();
    EXPECT_EQ(status, 0) << p.Stderr();
    EXPECT_TRUE(waiting(dataFd)) << p.Stderr();
    EXPECT_TRUE(waiting(commandFd)) << p.Stderr();
    ::close(dataFd);
    ::close(commandFd);
}

// True once the process's first thread blocks the two termination signals and nothing else: the
// program's code blocked them then, past the loader (a library's initialiser may block every
// signal for a moment while it starts a thread: that is not it).
bool BlocksTermination(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            const unsigned long long both = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
            return mask == both;
        }
    return false;
}

// A termination at any moment of the start, from the loader's first call into the program on,
// ends the process by its own exit: the signal waits, pending, for the thread that takes it (it
// ended it by the signal while the program set itself up, before that thread ran).
TEST_F(ServiceNotifyTest, ATerminationRightAfterTheStartEndsItByItsOwnExit) {
    for (const auto delay : {0us, 500us, 2000us}) {
        LoggerProcess p(suite.Root(), std::vector<std::string>{"-debug", "8"});
        const auto deadline = Clock::now() + 20s; // looked at without a pause: the moment counts
        while (!BlocksTermination(p.Pid()) && Clock::now() < deadline) {
        }
        ASSERT_TRUE(BlocksTermination(p.Pid())) << p.Stderr();
        std::this_thread::sleep_for(delay);
        p.Signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(p.WaitExit(30s, &status)) << p.Stderr();
        EXPECT_EQ(status, 0) << "signalled " << delay.count() << " us in\n" << p.Stderr();
    }
}

} // namespace
