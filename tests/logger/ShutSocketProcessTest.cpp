// The kept data socket across a clean stop: the next process gets it as it was, and one an
// earlier version shut down for receiving is said and read without a thread that never sleeps.

#include "ResumeFixture.h"

#include <dirent.h>
#include <poll.h>

using namespace resumetest;

namespace {

// True when the socket was shut for receiving: poll reports its reading side hung up.
bool ShutForReceiving(int fd) {
    pollfd one = {fd, POLLRDHUP, 0};
    return ::poll(&one, 1, 0) == 1 && (one.revents & POLLRDHUP) != 0;
}

// The process's threads, by id.
std::vector<std::string> Threads(pid_t pid) {
    std::vector<std::string> ids;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.push_back(entry->d_name);
        ::closedir(dir);
    }
    return ids;
}

// The ids of the process's threads never seen off the CPU (state other than running or
// runnable) within the limit; empty when each was. An idle logger's threads all wait: one that
// spins is running or waiting for a CPU at every look, however loaded the machine.
std::vector<std::string> NeverAsleep(pid_t pid) {
    std::vector<std::string> left = Threads(pid);
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!left.empty() && std::chrono::steady_clock::now() < limit) {
        std::vector<std::string> still;
        for (const std::string& id : left) {
            const std::string stat =
                ReadFile("/proc/" + std::to_string(pid) + "/task/" + id + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R')
                still.push_back(id);
        }
        left.swap(still);
        std::this_thread::sleep_for(1ms);
    }
    return left;
}

const char* const kShutWarning = "WARNING: The data socket kept by the service manager was shut "
                                 "for receiving by an earlier version of the logger";

} // namespace

// A termination signal (systemctl restart, an upgrade) stops the logger cleanly: the kept data
// socket reaches the next process as it was, which waits while nothing arrives and records what
// arrives.
TEST_F(ResumeProcessTest, ACleanStopLeavesTheKeptDataSocketWholeForTheNextProcess) {
    KeepSockets();
    auto p = StartKept();
    StartLogging(logDir, "W_TOKH__TOKN__TOKS_.dax");
    Send(0, 10);
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();
    p->Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
    EXPECT_EQ(status, 0) << p->Stderr();
    EXPECT_FALSE(ShutForReceiving(keptFd)) << "the stop shut the kept data socket down";

    p = StartKept();
    EXPECT_EQ(NeverAsleep(p->Pid()), std::vector<std::string>()) << "threads that never sleep";
    StartLogging(logDir, "W_TOKH__TOKN__TOKS_.dax");
    Send(10, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 20; }, 10s)) << p->Stderr();
    Quit(*p);
    EXPECT_FALSE(Has(p->Stderr(), kShutWarning)) << p->Stderr();
    EXPECT_FALSE(ShutForReceiving(keptFd));
}

// An earlier version shut the data socket down when it stopped, and the service manager kept it
// so: the logger says so in the journal, records what waited in it and what comes after, and no
// thread of it spins while it is idle.
TEST_F(ResumeProcessTest, ADataSocketAnEarlierVersionShutIsSaidAndReadWithoutSpinning) {
    KeepSockets();
    ::shutdown(keptFd, SHUT_RD); // ENOTCONN without a peer, but shut all the same
    ASSERT_TRUE(ShutForReceiving(keptFd));
    StartLogging(logDir, "V_TOKH__TOKN__TOKS_.dax"); // waits in the command socket
    auto p = StartKept();
    EXPECT_TRUE(Has(p->Stderr(), kShutWarning)) << p->Stderr();
    ASSERT_TRUE(p->WaitForStderr("Job: JobPrepLogging", 20s)) << p->Stderr();
    EXPECT_EQ(NeverAsleep(p->Pid()), std::vector<std::string>()) << "threads that never sleep";
    Send(0, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();
    EXPECT_EQ(NeverAsleep(p->Pid()), std::vector<std::string>()) << "threads that never sleep";
    Quit(*p);
}
