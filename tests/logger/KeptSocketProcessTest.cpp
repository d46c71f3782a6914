// The sockets the service manager hands over as systemd does: where they may be bound, whose they
// are (LISTEN_PID), which of them a resumed recording takes, and how their drops are counted.

#include "ResumeFixture.h"

#include <linux/sock_diag.h>

#include <cstdio>
#include <fstream>

using namespace resumetest;

namespace {

// A socket unit may bind a port on one address: the command socket on the loopback's, the data
// socket on one interface's (the loopback's here too). Both are taken over, where they are bound
// is said, and a start sent while no process read the command socket is honoured.
TEST_F(ResumeProcessTest, PassedSocketsBoundToOneAddressAreTakenOver) {
    keptFd = BoundUdpSocket("127.0.0.1", dataPort, 32000000);
    commandFd = BoundUdpSocket("127.0.0.1", kCommandPort);
    ASSERT_GE(keptFd, 0);
    ASSERT_GE(commandFd, 0);
    StartLogging(logDir, "A_TOKH__TOKN__TOKS_.dax"); // waits in the command socket
    auto p = std::make_unique<LoggerProcess>(
        suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}}, 0, -1,
        std::vector<int>{keptFd, commandFd});
    ASSERT_TRUE(p->WaitForStderr("Job: JobPrepLogging", 20s)) << p->Stderr();
    const std::pair<const char*, uint16_t> sockets[] = {{"data", dataPort},
                                                        {"command", kCommandPort}};
    for (const auto& bound : sockets)
        EXPECT_TRUE(Has(p->Stderr(), "The " + std::string(bound.first) +
                                         " socket kept by the service manager is taken over: "
                                         "bound to 127.0.0.1:" +
                                         std::to_string(bound.second) + "\n"))
            << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "handed over by the service manager is")) << p->Stderr();
    Send(0, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();
    Quit(*p);
}

// Sockets inherited with a LISTEN_PID that names another process were handed over to that one:
// the logger closes its copies, says so, and binds its own ports; where that process still holds
// a port, the failure to bind says who may.
TEST_F(ResumeProcessTest, SocketsHandedOverForAnotherProcessAreClosed) {
    for (const bool otherKeepsThem : {false, true}) {
        SCOPED_TRACE(otherKeepsThem ? "the other process keeps its copies" : "copies closed");
        const int dataFd = WildcardSocket(dataPort);
        const int commandFd = WildcardSocket(kCommandPort);
        ASSERT_GE(dataFd, 0);
        ASSERT_GE(commandFd, 0);
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"},
                                                             {"LISTEN_PID", "1"}},
            0, -1, std::vector<int>{dataFd, commandFd});
        if (!otherKeepsThem) {
            ::close(dataFd);
            ::close(commandFd);
        }
        const std::string closed = "WARNING: Sockets handed over for process 1 (LISTEN_PID), not "
                                   "for this one, are closed: descriptor 3, descriptor 4\n";
        if (otherKeepsThem) {
            int status = -1;
            ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
            EXPECT_EQ(status, 2);
            EXPECT_TRUE(Has(p->Stderr(), closed + "That process may hold the port the logger "
                                                  "could not bind\n"))
                << p->Stderr();
            ::close(dataFd);
            ::close(commandFd);
            continue;
        }
        ASSERT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 20s)) << p->Stderr();
        EXPECT_TRUE(Has(p->Stderr(), closed)) << p->Stderr();
        StartLogging(logDir, "O_TOKH__TOKN__TOKS_.dax");
        Send(0, 10);
        EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();
        Quit(*p);
    }
}

// The data port's token changed while the logger was down (an operator set the next line's
// port): the resumed recording takes what waited in the kept socket of its own port and stays
// there, as the logger would have without the interruption; the next start moves to the token's
// port as a move does, and the note follows it there.
TEST_F(ResumeProcessTest,
       APortChangedWhileDownLeavesTheResumedRecordingOnItsPortUntilTheNextStart) {
    KeepSockets();
    auto p = StartKept();
    StartLogging(logDir, "M_TOKH__TOKN__TOKS_.dax");
    Send(0, 10);
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();
    const std::string port = "\nport " + std::to_string(dataPort) + "\n";
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), port); }, 10s)) << ReadFile(Note());
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->WaitExit(10s, nullptr));

    const uint16_t moved = FreeUdpPort();
    suite.SetIntToken("DAX_DATAPORT", moved);
    Send(10, 20); // waits in the kept socket of the recording's port
    p = StartKept();
    ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 30; }, 10s)) << p->Stderr();
    EXPECT_TRUE(Has(p->Stderr(), "The interrupted recording goes on on its data port " +
                                     std::to_string(dataPort) + "; the data port " +
                                     std::to_string(moved) +
                                     " (token DAX_DATAPORT) is taken at the next start or reset"))
        << p->Stderr();
    ASSERT_TRUE(p->WaitForStderr("Job: JobStartLogging", 20s)) << p->Stderr();
    Send(30, 10); // the line's sensors still send to its port
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 40; }, 10s)) << p->Stderr();
    EXPECT_FALSE(UdpPortBound(moved));

    StartLogging(logDir, "M_TOKH__TOKN__TOKS_.dax"); // the next line
    const std::string movedPort = "\nport " + std::to_string(moved) + "\n";
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), movedPort); }, 10s))
        << ReadFile(Note()) << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(moved); }, 10s));
    for (uint32_t s = 40; s < 50; ++s)
        ASSERT_TRUE(SendUdp(moved, DaxDatagram(s, 200)));
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 50; }, 10s)) << p->Stderr();
    Quit(*p);
    EXPECT_FALSE(Has(p->Stderr(), "handed over by the service manager is")) << p->Stderr();
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), 50u);
    for (const auto& s : seen)
        EXPECT_EQ(s.second, 1) << "datagram " << s.first;
}

// A note's port that no data socket may have (out of range, or the command port) is not looked
// for: said, and the recording resumes on the token's port with the kept socket there.
TEST_F(ResumeProcessTest, ANotesPortThatIsNoDataPortIsNotLookedFor) {
    KeepSockets();
    uint32_t next = 0;
    for (const std::string& hostile :
         std::vector<std::string>{"0", "70000", std::to_string(kCommandPort)}) {
        SCOPED_TRACE("port " + hostile);
        auto p = StartKept();
        if (next == 0)
            StartLogging(logDir, "H_TOKH__TOKN__TOKS_.dax");
        else
            ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
        Send(next, 10);
        next += 10;
        ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == next; }, 10s)) << p->Stderr();
        const std::string port = "\nport " + std::to_string(dataPort) + "\n";
        ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), port); }, 10s))
            << ReadFile(Note());
        p->Signal(SIGKILL);
        ASSERT_TRUE(p->WaitExit(10s, nullptr));
        std::string note = ReadFile(Note());
        note.replace(note.find(port), port.size(), "\nport " + hostile + "\n");
        std::ofstream(Note(), std::ios::trunc) << note;

        Send(next, 10); // waits in the kept socket
        next += 10;
        p = StartKept();
        ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
        EXPECT_TRUE(Has(p->Stderr(), "WARNING: The interrupted recording's data port " + hostile +
                                         " is no port for DAX datagrams"))
            << p->Stderr();
        EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == next; }, 10s)) << p->Stderr();
        p->Signal(SIGKILL);
        ASSERT_TRUE(p->WaitExit(10s, nullptr));
    }
}

// The kernel's counter of a kept socket counts over its whole life: drops while no recording
// was on (here: while no process read it, before the recording began) are nobody's loss, and a
// recording resumed on that socket is told only what it lost itself.
TEST_F(ResumeProcessTest, AKeptSocketsDropsBeforeARecordingAreNoLossOfIt) {
    KeepSockets();
    // Dropped while nothing read it and nothing was recorded.
    ASSERT_NO_FATAL_FAILURE(DropWhileDown(1000, 50));

    auto p = StartKept();
    StartLogging(logDir, "F_TOKH__TOKN__TOKS_.dax");
    ASSERT_TRUE(p->WaitForStderr("Job: JobPrepLogging", 20s)) << p->Stderr();
    Send(0, 20);
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() >= 20; }, 10s)) << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), "\nfile "); }, 10s))
        << ReadFile(Note());
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->WaitExit(10s, nullptr));

    p = StartKept();
    ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    Send(20, 20);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() >= 40; }, 10s)) << p->Stderr();
    Quit(*p);
    EXPECT_FALSE(Has(p->Stderr(), "lost to the resumed recording")) << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "not counted")) << p->Stderr();
    EXPECT_EQ(KernelLost(p->Stderr()), 0) << p->Stderr();
}

// A note without a count of the kept socket's drops (a note of an earlier version, or a base of
// another socket): what the socket dropped while no process read it is told as not counted,
// never as a number taken from the counter's whole life.
TEST_F(ResumeProcessTest, DropsOfAKeptSocketWithoutABaseAreToldAsNotCounted) {
    KeepSockets();
    ASSERT_NO_FATAL_FAILURE(RecordThenKill("N_TOKH__TOKN__TOKS_.dax", 10));
    std::string note = ReadFile(Note());
    const auto at = note.find("\nsocket-drops ");
    ASSERT_NE(at, std::string::npos) << note;
    note.replace(at, note.find('\n', at + 1) - at, "\nsocket-drops 0 0");
    std::ofstream(Note(), std::ios::trunc) << note;

    ASSERT_NO_FATAL_FAILURE(DropWhileDown(10, 50));
    auto p = StartKept();
    ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    Quit(*p);
    EXPECT_TRUE(Has(p->Stderr(), "WARNING: DAX datagrams the kept data socket dropped while no "
                                 "process read it are not counted: the note holds no count of "
                                 "that socket's drops to count from\n"))
        << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "lost to the resumed recording")) << p->Stderr();
    EXPECT_TRUE(Has(p->Stderr(), "DAX datagrams lost in this run: kernel 0,")) << p->Stderr();
}

// A run that told the kept socket's drops as losses of the recording it resumes, and was killed
// right after, before its resumed start: the next run does not tell them again.
TEST_F(ResumeProcessTest, DropsToldByARunKilledBeforeItsResumedStartAreNotToldAgain) {
    KeepSockets();
    ASSERT_NO_FATAL_FAILURE(RecordThenKill("T_TOKH__TOKN__TOKS_.dax", 10));

    ASSERT_NO_FATAL_FAILURE(DropWhileDown(10, 50));
    auto told = std::make_unique<LoggerProcess>(
        suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}}, 0, -1,
        std::vector<int>{keptFd, commandFd});
    ASSERT_TRUE(told->WaitForStderr("lost to the resumed recording", 20s)) << told->Stderr();
    told->Signal(SIGKILL);
    ASSERT_TRUE(told->WaitExit(10s, nullptr));

    auto p = StartKept();
    ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    Quit(*p);
    EXPECT_FALSE(Has(p->Stderr(), "lost to the resumed recording")) << p->Stderr();
    EXPECT_TRUE(Has(p->Stderr(), "DAX datagrams lost in this run: kernel 0,")) << p->Stderr();
}

// A flood that fills the kept socket while no process reads it and goes on through the hand-over
// and the resumed start: the socket drops before the adoption, between the adoption and the
// resumed start, and after it. Every datagram sent is then in the files once or counted as lost,
// none counted twice and none counted that was recorded.
TEST_F(ResumeProcessTest, AFloodThroughTheHandOverIsRecordedOrCountedEveryDatagram) {
    KeepSockets();
    ASSERT_NO_FATAL_FAILURE(RecordThenKill("H_TOKH__TOKN__TOKS_.dax", 10));

    // Small datagrams: the socket's buffer fills with few bytes, the flood outruns the reader.
    const std::size_t size = 64;
    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> sent{0};
    std::thread flood([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(dataPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (uint32_t s = 10; flooding.load(); ++s) {
            const std::string d = DaxDatagram(s, size);
            if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) == static_cast<ssize_t>(d.size()))
                sent.fetch_add(1);
            else
                --s; // not taken: the same number again
        }
        ::close(fd);
    });
    // Dropping already when the next process takes the socket over, and on while it starts.
    const uint32_t dropsBefore = DropCounter(keptFd);
    const bool dropping = WaitUntil([&] { return DropCounter(keptFd) > dropsBefore; }, 20s);
    std::unique_ptr<LoggerProcess> p;
    bool resumed = false;
    if (dropping) {
        p = StartKept();
        resumed = p->WaitForStderr("resumed into " + logDir, 20s);
    }
    const uint32_t dropsMeanwhile = DropCounter(keptFd) - dropsBefore;
    flooding = false;
    flood.join();
    ASSERT_TRUE(dropping);
    ASSERT_TRUE(resumed) << p->Stderr();
    EXPECT_GT(dropsMeanwhile, 0u);

    // Whatever the socket holds is read once a later datagram is in a file.
    const uint64_t flooded = sent.load();
    uint32_t fence = 10 + static_cast<uint32_t>(flooded);
    std::map<uint32_t, int> seen;
    const bool fenced = WaitUntil(
        [&] {
            if (Sequences(seen) && seen.count(fence - 1) != 0 && fence > 10 + flooded)
                return true;
            Send(fence++, 1, size);
            return false;
        },
        20s);
    ASSERT_TRUE(fenced) << p->Stderr();
    Quit(*p);
    ASSERT_TRUE(Sequences(seen));
    uint64_t recorded = 0;
    for (const auto& s : seen) {
        EXPECT_EQ(s.second, 1) << "datagram " << s.first << " recorded " << s.second << " times";
        recorded += std::size_t(s.second);
    }
    const std::string err = p->Stderr();
    const std::string key = "DAX datagrams lost in this run: kernel ";
    const auto at = err.rfind(key);
    ASSERT_NE(at, std::string::npos) << err;
    unsigned long long kernel = 0, queue = 0, write = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + at + key.size(), "%llu, queue %llu, write %llu", &kernel,
                          &queue, &write),
              3)
        << err.substr(at);
    const uint64_t total = fence; // 0 .. fence - 1
    EXPECT_EQ(recorded + kernel + queue + write, total)
        << "recorded " << recorded << ", lost kernel " << kernel << " queue " << queue << " write "
        << write << ", sent " << total;
    EXPECT_FALSE(Has(err, "not counted")) << err;
}

} // namespace

// A socket unit keeps its ports whatever the logger does, as the test keeps these. The same
// socket passed twice (the unit's, and the copy the logger gave the store) is taken once without
// a word; a data port move away and back takes the unit's socket again, since a socket of the
// logger's own cannot be bound beside it.
TEST_F(ResumeProcessTest, ASocketUnitsSocketIsTakenOnceAndAgainAfterAMoveBack) {
    KeepSockets();
    const int storedCopy = ::dup(keptFd);
    auto p = std::make_unique<LoggerProcess>(
        suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:data:command"}},
        0, -1, std::vector<int>{keptFd, storedCopy, commandFd});
    ::close(storedCopy);
    ASSERT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 20s)) << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "handed over by the service manager is")) << p->Stderr();
    StartLogging(logDir, "U1.dax");
    Send(0, 10);
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();

    const uint16_t other = FreeUdpPort();
    ASSERT_EQ(Daxctl("token set DAX_DATAPORT " + std::to_string(other)).status, 0);
    StartLogging(logDir, "U2.dax");
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(other); }, 10s)) << p->Stderr();
    for (uint32_t s = 10; s < 20; ++s)
        ASSERT_TRUE(SendUdp(other, DaxDatagram(s, 200)));
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 20; }, 10s)) << p->Stderr();

    ASSERT_EQ(Daxctl("token set DAX_DATAPORT " + std::to_string(dataPort)).status, 0);
    StartLogging(logDir, "U3.dax");
    ASSERT_TRUE(WaitUntil([&] { return !UdpPortBound(other); }, 10s)) << p->Stderr();
    Send(20, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 30; }, 10s)) << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "Not able to move DAX data reception")) << p->Stderr();
    Quit(*p);
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), 30u);
}

// Started on another data port than the socket unit's (the token moved, then a restart), the
// logger keeps the socket unit's socket it does not use: that port stays the service manager's
// whatever the logger does, so a move back onto it can only take that socket.
TEST_F(ResumeProcessTest, AMoveOntoTheSocketUnitsPortTakesItsSocketAfterAStartOnAnother) {
    keptFd = WildcardSocket(dataPort); // the socket unit's, held by it throughout
    commandFd = WildcardSocket(kCommandPort);
    ASSERT_GE(keptFd, 0);
    ASSERT_GE(commandFd, 0);
    const uint16_t other = FreeUdpPort();
    ASSERT_EQ(Daxctl("token set DAX_DATAPORT " + std::to_string(other)).status, 0);
    auto p = std::make_unique<LoggerProcess>(
        suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}}, 0, -1,
        std::vector<int>{keptFd, commandFd});
    ASSERT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 20s)) << p->Stderr();
    EXPECT_TRUE(Has(p->Stderr(), "is kept for a move onto its port")) << p->Stderr();
    StartLogging(logDir, "M1.dax");
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(other); }, 10s)) << p->Stderr();
    for (uint32_t s = 0; s < 10; ++s)
        ASSERT_TRUE(SendUdp(other, DaxDatagram(s, 200)));
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();

    // Sent to the unit's port while the logger received on the other: no recording's, and never
    // the next line's.
    Send(1000, 5);
    ASSERT_EQ(Daxctl("token set DAX_DATAPORT " + std::to_string(dataPort)).status, 0);
    StartLogging(logDir, "M2.dax");
    ASSERT_TRUE(WaitUntil([&] { return !UdpPortBound(other); }, 10s)) << p->Stderr();
    Send(10, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() >= 20; }, 10s)) << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "Not able to move DAX data reception")) << p->Stderr();
    Quit(*p);
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen.count(1000), 0u) << "an earlier line's datagram in the next line's file";
    EXPECT_TRUE(Has(p->Stderr(), "WARNING: 5 DAX datagrams that waited in the socket kept on UDP "
                                 "port " +
                                     std::to_string(dataPort) +
                                     " while the logger received on another port are discarded"))
        << p->Stderr();
}

// A recording resumed and then ended by the operator before any datagram of it was written (a
// stop, then a start of the next line): the next line's first datagram ends no gap of the
// interrupted recording, which would count the operator's pause as data not recorded.
TEST_F(ResumeProcessTest, AResumedRecordingEndedBeforeItsFirstDatagramTellsNoGap) {
    KeepSockets();
    ASSERT_NO_FATAL_FAILURE(RecordThenKill("G_TOKH__TOKN__TOKS_.dax", 10));
    auto p = StartKept();
    ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    ASSERT_TRUE(p->WaitForStderr("Job: JobPrepLogging", 20s)) << p->Stderr();
    Command("$VTORM,181,\n\r");
    ASSERT_TRUE(p->WaitForStderr("Job: JobStop", 20s)) << p->Stderr();
    StartLogging(logDir + "/next", "N_TOKH__TOKN__TOKS_.dax");
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(dataPort); }, 10s));
    Send(10, 10);
    EXPECT_TRUE(WaitUntil(
        [&] { return fs::exists(logDir + "/next") && !fs::is_empty(logDir + "/next"); }, 10s))
        << p->Stderr();
    Quit(*p);
    EXPECT_FALSE(Has(p->Stderr(), "Nothing was recorded for")) << p->Stderr();
}

// A stop sent while the logger was down waits in the kept command socket among the datagrams
// waiting in the kept data socket: the next process takes it in that order, however soon its
// data reader starts before its command receiver. What came before the stop goes into the
// resumed recording; what came after it, nowhere.
TEST_F(ResumeProcessTest, AStopThatWaitedWhileDownEndsTheResumedRecordingWhereItWasSent) {
    KeepSockets();
    ASSERT_NO_FATAL_FAILURE(RecordThenKill("W_TOKH__TOKN__TOKS_.dax", 10));
    Send(10, 10);
    Command("$VTORM,181,\n\r");
    Send(20, 10);
    auto p = StartKept();
    ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    Quit(*p); // behind everything sent
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), 20u) << p->Stderr();
    for (uint32_t s = 0; s < 20; ++s)
        EXPECT_EQ(seen[s], 1) << "datagram " << s;
    EXPECT_EQ(seen.rbegin()->first, 19u) << "the last recorded; the stop came after 19";
}

// An upgrade from a version without socket units: its store socket on the data port received
// until the socket unit's was bound beside it, and both are handed over. What waited in the
// older one goes into the resumed recording first, then the unit's; nothing is counted lost.
TEST_F(ResumeProcessTest, WhatWaitedInTheOlderVersionsSocketIsRecordedFirstAfterAnUpgrade) {
    KeepSockets(); // the older version's sockets, in its store
    ASSERT_NO_FATAL_FAILURE(RecordThenKill("V_TOKH__TOKN__TOKS_.dax", 10));
    Send(10, 10);                                // waits in the older socket
    const int unitFd = WildcardSocket(dataPort); // the socket unit's, bound last
    ASSERT_GE(unitFd, 0);
    Send(20, 10); // waits in the unit's
    auto p = std::make_unique<LoggerProcess>(
        suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command:data"}},
        0, -1, std::vector<int>{unitFd, commandFd, keptFd});
    ::close(unitFd);
    ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    Send(30, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 40; }, 10s)) << p->Stderr();
    Quit(*p);
    const std::string err = p->Stderr();
    EXPECT_TRUE(Has(err, "received first")) << err;
    EXPECT_EQ(KernelLost(err), 0) << err;
    // Each once, and in the order sent: the resumed file holds 10 .. 39 in turn.
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), 40u);
    for (const auto& s : seen)
        EXPECT_EQ(s.second, 1) << "datagram " << s.first;
    std::vector<std::string> files;
    for (const std::string& file : Recorded())
        files.push_back(ReadFile(file));
    ASSERT_EQ(files.size(), 2u);
    auto first = [](const std::string& bytes) {
        uint32_t sequence = 0;
        if (bytes.size() >= 12)
            std::memcpy(&sequence, &bytes[8], 4);
        return sequence;
    };
    const std::string& resumed = first(files[0]) == 0 ? files[1] : files[0];
    uint32_t expected = 10;
    for (std::size_t at = 0; at + 12 <= resumed.size(); ++expected) {
        uint32_t length = 0;
        std::memcpy(&length, &resumed[at], 4);
        ASSERT_EQ(first(resumed.substr(at, 12)), expected);
        at += length;
    }
    EXPECT_EQ(expected, 40u);
}

// A handover the logger cannot use says what was passed and why, and the bind error names the
// passed socket that holds the port: the journal then explains the restart loop that follows.
TEST_F(ResumeProcessTest, ARefusedHandoverSaysWhatWasPassedAndWhatHoldsThePort) {
    struct SCase {
        const char* name;
        bool ipv6;         // the data socket a dual-stack one of IPv6
        const char* names; // LISTEN_FDNAMES
        std::vector<std::string> said;
    };
    const std::string port = std::to_string(dataPort);
    const std::vector<SCase> cases = {
        {"dual-stack IPv6",
         true,
         "data:command",
         {"UDP socket of IPv6 on [::]:" + port + " (dual-stack",
          "cannot receive DAX datagrams on UDP port " + port +
              ": bind: Address already in use; the service manager's socket passed as data"}},
        {"fewer names than descriptors",
         false,
         "data",
         {"(LISTEN_FDS=2, LISTEN_FDNAMES=data) cannot be taken",
          "the names are not one per descriptor",
          "descriptor 3: UDP socket of IPv4 on 0.0.0.0:" + port}},
        {"a wrong name",
         false,
         "dax:command",
         {"passed as dax (UDP socket of IPv4 on 0.0.0.0:" + port +
          "), a name the logger does not take (data, command), holds the port"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        int dataFd = -1;
        if (c.ipv6) {
            dataFd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int off = 0;
            ::setsockopt(dataFd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(dataPort);
            ASSERT_EQ(::bind(dataFd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        } else {
            dataFd = WildcardSocket(dataPort);
        }
        const int commandFd = WildcardSocket(kCommandPort);
        ASSERT_GE(dataFd, 0);
        ASSERT_GE(commandFd, 0);
        LoggerProcess p(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", c.names}}, 0, -1,
            std::vector<int>{dataFd, commandFd});
        // The port held by the test's copy (the service manager's): the start fails.
        EXPECT_TRUE(p.WaitForStderr("cannot receive DAX datagrams", 20s)) << p.Stderr();
        for (const std::string& text : c.said)
            EXPECT_TRUE(p.WaitForStderr(text, 5s)) << text << "\n" << p.Stderr();
        ::close(dataFd);
        ::close(commandFd);
    }
}
