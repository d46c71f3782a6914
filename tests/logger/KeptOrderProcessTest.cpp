// What waits in the kept sockets at a start and at an end goes in the order it came: a start that
// waited ahead of the datagrams, a stop that waited behind a backlog when a termination comes
// while it is read, and a command that comes while the logger ends.

#include "ResumeFixture.h"

#include "platform/DatagramSocket.h"

#include <fstream>

using namespace resumetest;

namespace {

// A fresh start whose recording is switched on by a start that waited in the kept command socket,
// ahead of the datagrams that waited in the kept data socket: with arrival times stamped while
// they waited (the socket units' Timestamping=ns), every datagram is recorded. Of sockets that
// did not ask for them, the start warns: they may give the times they are read.
TEST_F(ResumeProcessTest, AStartThatWaitedAheadOfTheDatagramsRecordsThemAll) {
    for (const bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "arrivals stamped" : "arrivals not stamped");
        KeepSockets();
        // As Timestamping=ns does, and until the kernel really stamps (it turns stamping on
        // for the whole system a moment after the first socket asks).
        for (int fd : {keptFd, commandFd}) {
            if (stamped) {
                ASSERT_EQ(platform::EnableReceiveTimes(fd), 0);
            }
        }
        StartLogging(logDir, stamped ? "F_TOKH__TOKN__TOKS_.dax" : "U_TOKH__TOKN__TOKS_.dax");
        Send(0, 3000);
        auto p = StartKept();
        const std::string warning = "did not ask for arrival times while no process read it";
        if (stamped) {
            EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 3000; }, 20s))
                << RecordedCount() << p->Stderr();
            EXPECT_FALSE(Has(p->Stderr(), warning)) << p->Stderr();
        } else {
            for (const char* name : {"data", "command"})
                EXPECT_TRUE(Has(p->Stderr(), "WARNING: The " + std::string(name) +
                                                 " socket kept by the service manager " + warning))
                    << p->Stderr();
        }
        Quit(*p);
        for (const std::string& file : Recorded())
            fs::remove(file);
        ::close(keptFd);
        ::close(commandFd);
        keptFd = commandFd = -1;
    }
}

// The process's state letter ('T' stopped, 'Z' ended and not yet reaped), once it is one of
// those or gone ('?').
char SettledState(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        const char state =
            close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
        if (state == 'T' || state == 'Z' || state == '?' ||
            std::chrono::steady_clock::now() > deadline)
            return state;
    }
}

// A command that arrives once a termination took effect, while the logger ends, stays in the kept
// command socket for the next start (the command socket was read on without the data reader,
// and what it took came after the end and was lost).
TEST_F(ResumeProcessTest, ACommandAfterATerminationStaysInItsSocket) {
    int caught = 0;
    for (int round = 0; round < 20 && caught < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        KeepSockets();
        auto p = StartKept();
        StartLogging(logDir, "T_TOKH__TOKN__TOKS_.dax");
        Send(0, 5);
        ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 5; }, 10s)) << p->Stderr();
        p->Signal(SIGTERM);
        // Said once the end is queued, after the data reader stopped; looked for without a pause,
        // since the end may take only milliseconds.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Has(p->Stdout(), "Cleaning up") && std::chrono::steady_clock::now() < deadline) {
        }
        p->Signal(SIGSTOP);
        const bool stopped = SettledState(p->Pid()) == 'T'; // else it ended first
        if (stopped) {
            ++caught;
            Command("$VTORM,181,\n\r"); // in the socket when the call returns (loopback)
            p->Signal(SIGCONT);
        }
        int status = -1;
        ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
        EXPECT_EQ(status, 0) << p->Stderr();
        char byte = 0;
        if (stopped) {
            EXPECT_GE(::recv(commandFd, &byte, 1, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC), 0)
                << p->Stderr();
        }
        for (const std::string& file : Recorded())
            fs::remove(file);
        fs::remove(Note());
        ::close(keptFd);
        ::close(commandFd);
        keptFd = commandFd = -1;
    }
    EXPECT_GT(caught, 0) << "every logger ended before it could be stopped";
}

// A stop keeps its place among a backlog in the kept data socket when a termination comes while
// the backlog is read: every datagram before it is recorded, by this process or the next, and
// none after it. The stop waited behind the backlog (taken with the start, in the first look), or
// comes while the backlog is read, just before the termination (taken in the round that sees
// it). Either was carried out as if the backlog had been read, and what was left of it was thrown
// away by the next start.
TEST_F(ResumeProcessTest, AStopBehindABacklogKeepsItsPlaceThroughATermination) {
    for (const bool waited : {true, false}) {
        SCOPED_TRACE(waited ? "the stop waited" : "the stop came during the backlog");
        KeepSockets();
        for (int fd : {keptFd, commandFd})
            ASSERT_EQ(platform::EnableReceiveTimes(fd), 0); // as the socket units ask
        StartLogging(logDir, waited ? "B_TOKH__TOKN__TOKS_.dax" : "L_TOKH__TOKN__TOKS_.dax");
        const uint32_t before = 15000, after = 1500;
        Send(0, before);
        if (waited) {
            Command("$VTORM,181,\n\r");
            Send(before, after);
        }
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}}, 0,
            -1, std::vector<int>{keptFd, commandFd});
        // As soon as the start is carried out: the backlog is being read then.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!Has(p->Stderr(), "Job: JobPrepLogging") &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_TRUE(Has(p->Stderr(), "Job: JobPrepLogging")) << p->Stderr();
        if (!waited)
            Command("$VTORM,181,\n\r");
        p->Signal(SIGTERM);
        if (!waited)
            Send(before, after);
        int status = -1;
        ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
        EXPECT_EQ(status, 0);
        auto next = StartKept(); // takes what was left
        Quit(*next);
        std::map<uint32_t, int> seen;
        ASSERT_TRUE(Sequences(seen));
        for (uint32_t s = 0; s < before; ++s)
            ASSERT_EQ(seen[s], 1) << "datagram " << s << "\n" << p->Stderr() << next->Stderr();
        EXPECT_EQ(seen.size(), std::size_t(before)) << "recorded after the stop";
        for (const std::string& file : Recorded())
            fs::remove(file);
        ::close(keptFd);
        ::close(commandFd);
        keptFd = commandFd = -1;
    }
}

} // namespace
