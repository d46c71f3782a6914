// A recording outlives the logger's process: a kill or a termination signal leaves it on, the
// next start resumes it into a new file, and the operator's stop or end (or the token) does not;
// with the sockets handed over as systemd hands them, nothing sent meanwhile is lost.

#include "ResumeFixture.h"

using namespace resumetest;

namespace {

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// How a run ends, and whether the next start resumes its recording.
enum class End { Kill, Terminate, Stop181ThenKill, End24 };
struct SEnd {
    const char* name;
    End end;
    int resumeToken; // RUNT_PARAM_DAX_RESUME
    bool resumes;
};

void PrintTo(const SEnd& end, std::ostream* os) {
    *os << end.name;
}

class ResumeAfterEnd : public ResumeProcessTest, public ::testing::WithParamInterface<SEnd> {
  protected:
    void Finish(End how, LoggerProcess& p) {
        int status = -1;
        switch (how) {
        case End::Stop181ThenKill:
            Command("$VTORM,181,\n\r");
            // The stop took the recording out of the note.
            ASSERT_TRUE(WaitUntil([&] { return !Has(ReadFile(Note()), "\ndirectory "); }, 10s));
            [[fallthrough]];
        case End::Kill:
            p.Signal(SIGKILL);
            ASSERT_TRUE(p.WaitExit(10s, nullptr));
            break;
        case End::Terminate:
            p.Signal(SIGTERM);
            ASSERT_TRUE(p.WaitExit(30s, &status)) << p.Stderr();
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(Has(ReadFile(Note()), "\ndirectory " + logDir + "\n")) << ReadFile(Note());
            break;
        case End::End24:
            Quit(p);
            break;
        }
    }
};

TEST_P(ResumeAfterEnd, TheNextStartResumesOnlyARecordingNobodyEnded) {
    const SEnd& c = GetParam();
    suite.SetIntToken("RUNT_PARAM_DAX_RESUME", c.resumeToken);
    auto p = Start({"-debug", "12"});
    const double sentFrom = UnixNow(); // before the note is first written
    StartLogging(logDir, "R_TOKH__TOKN__TOKS_.dax");
    Send(0, 20);
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 20; }, 10s)) << p->Stderr();
    ASSERT_EQ(Recorded().size(), 1u);
    const std::string first = Recorded()[0];
    // The note is kept off the job thread: a cut before it names the file leaves it unsealed.
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), "file " + first + "\n"); }, 10s))
        << ReadFile(Note());
    Finish(c.end, *p);
    const double ended = UnixNow();

    UdpListener status(kStatusPort);
    ASSERT_TRUE(status.Ok());
    p = Start({"-debug", "12"});
    // Sealed off the job thread while the logger receives; the seal is done once the note no
    // longer names the file (an end before then leaves it to the next start).
    EXPECT_TRUE(WaitUntil([&] { return !Has(ReadFile(Note()), "file " + first + "\n"); }, 10s))
        << ReadFile(Note()) << p->Stderr();
    EXPECT_TRUE(fs::exists(first + ".sha256")) << p->Stderr();
    const double sentAgain = UnixNow();
    Send(100, 30);
    double recorded = 0;
    if (c.resumes) {
        EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 50; }, 10s)) << p->Stderr();
        recorded = UnixNow();
    }
    Quit(*p); // behind everything sent: a start that does not resume has discarded it all
    const std::string err = p->Stderr(); // all of it: standard error is written off the job thread
    // How long nothing was recorded, told once: at least from the end of the run to the second
    // stream, at most from the first start to the last write (the file times' coarse clock
    // may lag a few milliseconds).
    const std::string told = "WARNING: Nothing was recorded for ";
    EXPECT_EQ(Count(err, told), c.resumes ? 1u : 0u) << err;
    if (c.resumes && Has(err, told)) {
        const double gap = std::atof(err.c_str() + err.find(told) + told.size());
        EXPECT_GE(gap, sentAgain - ended - 0.02) << err;
        EXPECT_LE(gap, recorded - sentFrom + 0.02) << err;
        EXPECT_TRUE(Has(err, "(the last datagram written before the interruption) to ")) << err;
    }

    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), c.resumes ? 50u : 20u);
    for (const auto& s : seen)
        EXPECT_EQ(s.second, 1) << "datagram " << s.first;
    const std::vector<std::string> files = Recorded();
    ASSERT_EQ(files.size(), c.resumes ? 2u : 1u);
    EXPECT_EQ(files[0], first);
    EXPECT_EQ(Has(err, "resumed into " + logDir), c.resumes) << err;
    EXPECT_EQ(Rows(1465), c.resumes ? 1 : 0);
    bool on = false;
    for (const std::string& sentence : status.Collect(300ms))
        on = on || Has(sentence, "$VTORM,183,ON");
    EXPECT_EQ(on, c.resumes);
    EXPECT_FALSE(fs::exists(Note())) << ReadFile(Note());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ResumeAfterEnd,
    ::testing::Values(SEnd{"Kill", End::Kill, 1, true}, SEnd{"Sigterm", End::Terminate, 1, true},
                      SEnd{"Stop181ThenKill", End::Stop181ThenKill, 1, false},
                      SEnd{"End24", End::End24, 1, false},
                      SEnd{"KillWithResumeOff", End::Kill, 0, false}),
    [](const ::testing::TestParamInfo<SEnd>& info) { return info.param.name; });

// Sockets handed over as systemd hands them (LISTEN_FDS, LISTEN_PID, LISTEN_FDNAMES) and kept by
// the test, as the service manager keeps them, across a kill and a termination signal during a
// stream of 2,000 datagrams/s of 1,000 bytes: every datagram is recorded, once.
TEST_F(ResumeProcessTest, KeptSocketsLoseNothingAcrossAKillAndATermination) {
    const int dataFd = WildcardSocket(dataPort);
    const int commandFd = WildcardSocket(kCommandPort);
    ASSERT_GE(dataFd, 0);
    ASSERT_GE(commandFd, 0);
    auto start = [&] {
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}},
            0, -1, std::vector<int>{dataFd, commandFd});
        EXPECT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 20s)) << p->Stderr();
        EXPECT_TRUE(Has(p->Stderr(), "The data socket on UDP port " + std::to_string(dataPort) +
                                         " is the one the service manager kept"))
            << p->Stderr();
        return p;
    };
    auto p = start();
    StartLogging(logDir, "K_TOKH__TOKN__TOKS_.dax");

    std::atomic<uint32_t> sent{0};
    std::atomic<bool> paused{false}, stop{false};
    std::thread sender([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            next += 1ms;
            std::this_thread::sleep_until(next);
            if (paused)
                continue;
            for (int i = 0; i < 2; ++i) // 2,000 a second
                SendUdp(dataPort, DaxDatagram(sent++, 1000));
        }
    });
    auto recordedAll = [&] { return RecordedCount() == sent.load(); };

    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() >= 1000; }, 20s)) << p->Stderr();
    // A kill loses what the process had taken off the socket and not yet written: it comes
    // when that is nothing, and the stream goes on at once, into the kept socket.
    paused = true;
    ASSERT_TRUE(WaitUntil(recordedAll, 20s)) << p->Stderr();
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->WaitExit(10s, nullptr));
    paused = false;
    p = start();
    const uint32_t beforeTerm = sent.load() + 1000;
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() >= beforeTerm; }, 20s)) << p->Stderr();
    // A termination signal in the middle of the stream.
    p->Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
    EXPECT_EQ(status, 0);
    p = start();
    const uint32_t more = sent.load() + 1000;
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() >= more; }, 20s)) << p->Stderr();
    stop = true;
    sender.join();
    EXPECT_TRUE(WaitUntil(recordedAll, 20s)) << RecordedCount() << " of " << sent.load();
    Quit(*p);

    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    uint32_t missing = 0, twice = 0;
    for (uint32_t s = 0; s < sent.load(); ++s) {
        const auto it = seen.find(s);
        missing += it == seen.end() ? 1 : 0;
        twice += it != seen.end() && it->second > 1 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u) << "of " << sent.load();
    EXPECT_EQ(twice, 0u);
    EXPECT_EQ(seen.size(), sent.load());
    EXPECT_GE(Recorded().size(), 3u) << "a new file after each restart";
    ::close(dataFd);
    ::close(commandFd);
}

// A passed data socket on another port is kept, not used (a socket unit's while the token names
// another port: a move onto its port takes it), and the logger binds its own as without one.
TEST_F(ResumeProcessTest, APassedSocketOnAnotherPortIsKeptAndTheLoggerBindsItsOwn) {
    const uint16_t other = FreeUdpPort();
    const int wrongFd = WildcardSocket(other);
    ASSERT_GE(wrongFd, 0);
    auto p = std::make_unique<LoggerProcess>(
        suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
        std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data"}}, 0, -1,
        std::vector<int>{wrongFd});
    ::close(wrongFd); // the logger's copy is the only one now
    ASSERT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 20s)) << p->Stderr();
    EXPECT_TRUE(Has(p->Stderr(), "The data socket on 0.0.0.0:" + std::to_string(other) +
                                     " handed over by the service manager is kept for a move "
                                     "onto its port"))
        << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "WARNING: The data socket handed over")) << p->Stderr();
    EXPECT_TRUE(UdpPortBound(other)) << "kept";
    StartLogging(logDir, "own.dax");
    Send(0, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();
    Quit(*p);
}

// The store can hold a socket of the data port used before (a port changed while the logger was
// down): of two passed under the same name the fitting one is taken, wherever it comes, so that
// what waited in it is recorded and nothing after the start goes to the stale one.
TEST_F(ResumeProcessTest, OfTwoPassedDataSocketsTheOneOnTheDataPortIsTaken) {
    const int staleFd = WildcardSocket(FreeUdpPort());
    const int dataFd = WildcardSocket(dataPort);
    const int commandFd = WildcardSocket(kCommandPort);
    ASSERT_GE(staleFd, 0);
    ASSERT_GE(dataFd, 0);
    ASSERT_GE(commandFd, 0);
    auto start = [&](std::vector<int> fds, const char* names) {
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", names}}, 0, -1,
            fds);
        EXPECT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 20s)) << p->Stderr();
        return p;
    };
    auto p = start({dataFd, commandFd}, "data:command");
    StartLogging(logDir, "K_TOKH__TOKN__TOKS_.dax");
    Send(0, 10);
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == 10; }, 10s)) << p->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), "\nfile "); }, 10s))
        << ReadFile(Note()); // the resume needs it
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->WaitExit(10s, nullptr));
    Send(10, 10); // wait in the kept socket

    p = start({staleFd, dataFd, commandFd}, "data:data:command");
    EXPECT_TRUE(Has(p->Stderr(), "The data socket on UDP port " + std::to_string(dataPort) +
                                     " is the one the service manager kept"))
        << p->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 20; }, 10s)) << p->Stderr();
    Send(20, 10);
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == 30; }, 10s)) << p->Stderr();
    Quit(*p);
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), 30u);
    ::close(staleFd);
    ::close(dataFd);
    ::close(commandFd);
}


// A kill at the phases a recording passes through that hold no datagram of it yet, or that a
// reset rewrote (once the reset was handled: its new parameters are the recording's, in the
// database's directory): the next start resumes it all the same.
enum class Phase { BeforeTheFirstDatagram, RightAfterAResume, AfterAReset };

class KillAtPhase : public ResumeProcessTest, public ::testing::WithParamInterface<Phase> {};

TEST_P(KillAtPhase, TheNextStartResumes) {
    auto p = Start({"-debug", "12"});
    StartLogging(logDir, "P_TOKH__TOKN__TOKS_.dax");
    std::string notedDirectory = logDir; // as the note writes it
    auto noted = [&] { return Has(ReadFile(Note()), "\ndirectory " + notedDirectory + "\n"); };
    ASSERT_TRUE(WaitUntil(noted, 10s)) << ReadFile(Note());
    uint32_t next = 0;
    if (GetParam() != Phase::BeforeTheFirstDatagram) {
        Send(next, 10);
        next += 10;
        ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == next; }, 10s)) << p->Stderr();
    }
    if (GetParam() == Phase::RightAfterAResume) {
        p->Signal(SIGKILL);
        ASSERT_TRUE(p->WaitExit(10s, nullptr));
        p = Start({"-debug", "12"});
        ASSERT_TRUE(p->WaitForStderr("resumed into " + logDir, 20s)) << p->Stderr();
    }
    // Where the recording goes on: a reset's parameters are the database's. A reset taken and
    // not yet handled when the process is killed is handled by the next start (see
    // tests/reliability/RingKillTest.cpp): it is waited for here, so that the phase is the one
    // after it.
    std::string directory = logDir;
    if (GetParam() == Phase::AfterAReset) {
        Command("$VTORM,6,\n\r");
        ASSERT_TRUE(p->WaitForStderr("Job: JobRestartLog", 20s)) << p->Stderr();
        directory = "C:\\ormdata\\common\\dax";
        notedDirectory = "C:\\\\ormdata\\\\common\\\\dax";
    }
    ASSERT_TRUE(WaitUntil(noted, 10s)) << ReadFile(Note());
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->WaitExit(10s, nullptr));

    p = Start({"-debug", "12"});
    ASSERT_TRUE(p->WaitForStderr("resumed into " + directory, 20s)) << p->Stderr();
    const std::string resetDir = suite.Root() + "/c/ormdata/common/dax";
    auto inResetDir = [&] {
        uint64_t bytes = 0;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(resetDir, ignored))
            bytes += Has(e.path().string(), ".sha256") ? 0 : e.file_size();
        return bytes;
    };
    Send(next, 10);
    if (GetParam() == Phase::AfterAReset) {
        EXPECT_TRUE(WaitUntil([&] { return inResetDir() == 10 * 200u; }, 10s)) << p->Stderr();
        EXPECT_EQ(RecordedCount(), next) << "in the recording's first directory";
        Quit(*p);
        return;
    }
    EXPECT_TRUE(WaitUntil([&] { return RecordedCount() == next + 10; }, 10s)) << p->Stderr();
    Quit(*p);
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen));
    EXPECT_EQ(seen.size(), next + 10);
}

std::string PhaseName(const ::testing::TestParamInfo<Phase>& info) {
    switch (info.param) {
    case Phase::BeforeTheFirstDatagram:
        return "BeforeTheFirstDatagram";
    case Phase::RightAfterAResume:
        return "RightAfterAResume";
    case Phase::AfterAReset:
        return "AfterAReset";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Phases, KillAtPhase,
                         ::testing::Values(Phase::BeforeTheFirstDatagram, Phase::RightAfterAResume,
                                           Phase::AfterAReset),
                         PhaseName);


// The directory of a start that named none comes from its token and may hold a comma, which the
// start sentence of a resume cannot carry: the resume leaves the field to the token, and ends a
// recording whose directory neither the sentence nor the token gives, never recording elsewhere.
TEST_F(ResumeProcessTest, ADirectoryWithACommaIsResumedThroughItsTokenOrNotAtAll) {
    const std::string dir = logDir + "/a,b";
    fs::create_directories(dir);
    suite.SetTextToken("DAX_CORR_DIR", dir);
    auto p = Start({"-debug", "12"});
    Command("$VTORM,180,,C_TOKH__TOKN__TOKS_.dax,30\n\r");
    uint32_t next = 0;
    auto bytesInDir = [&] {
        uintmax_t n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            n += Has(e.path().string(), ".sha256") ? 0 : e.file_size();
        return n;
    };
    auto killWhileRecording = [&] {
        Send(next, 10);
        next += 10;
        ASSERT_TRUE(WaitUntil([&] { return bytesInDir() == next * 200u; }, 10s)) << p->Stderr();
        ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), "\nfile " + dir + "/"); }, 10s))
            << ReadFile(Note());
        p->Signal(SIGKILL);
        ASSERT_TRUE(p->WaitExit(10s, nullptr));
    };
    auto inDir = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            n += Has(e.path().string(), ".sha256") ? 0 : 1;
        return n;
    };
    killWhileRecording();
    p = Start({"-debug", "12"});
    ASSERT_TRUE(p->WaitForStderr("resumed into " + dir, 20s)) << p->Stderr();
    killWhileRecording();
    EXPECT_EQ(inDir(), 2u);

    // The token names another directory now: nothing gives the recording's.
    suite.SetTextToken("DAX_CORR_DIR", logDir);
    p = Start({"-debug", "12"});
    ASSERT_TRUE(p->WaitForStderr("ERROR: DAX recording interrupted at ", 20s)) << p->Stderr();
    EXPECT_TRUE(Has(p->Stderr(), " cannot be resumed: a start command cannot carry its directory "
                                 "or file name pattern"))
        << p->Stderr();
    // The interrupted files are sealed off the job thread; an end before the seal is done
    // leaves them in the note for the next start.
    ASSERT_TRUE(WaitUntil([&] { return !Has(ReadFile(Note()), "\nfile "); }, 10s))
        << ReadFile(Note()) << p->Stderr();
    Send(next, 10);
    Quit(*p);
    EXPECT_FALSE(Has(p->Stderr(), "resumed into")) << p->Stderr();
    EXPECT_FALSE(fs::exists(Note())) << ReadFile(Note());
    EXPECT_EQ(inDir(), 2u);
    EXPECT_EQ(bytesInDir(), next * 200u) << "the ten sent after it were discarded";
    std::map<uint32_t, int> seen;
    ASSERT_TRUE(Sequences(seen)); // the log directory holds only the comma directory
    EXPECT_EQ(seen.size(), 0u);
    EXPECT_FALSE(fs::exists(logDir + "/a")) << "nothing recorded where the comma cut";
}

} // namespace

namespace {

// The kernel's drop counter of a kept socket counts from the socket's making: drops a run
// reported are not reported again by the next run on the same socket.
// What the kept data socket dropped while no process read it is a loss of the recording the
// next run resumes, told by that run only: the counter counts over every process that read it.
TEST_F(ResumeProcessTest, DropsOfAKeptSocketAreLossesOfTheResumedRecordingToldOnce) {
    const int dataFd = WildcardSocket(dataPort);
    ASSERT_GE(dataFd, 0);
    auto start = [&] {
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data"}}, 0, -1,
            std::vector<int>{dataFd});
        EXPECT_TRUE(p->WaitForStderr("Job: JobWaitLogging", 20s)) << p->Stderr();
        return p;
    };
    auto p = start();
    StartLogging(logDir, "D_TOKH__TOKN__TOKS_.dax");
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(0, 1000)));
    ASSERT_TRUE(WaitUntil([&] { return RecordedCount() >= 1; }, 20s)) << p->Stderr();
    // The note is written off the job thread: a kill before it keeps the recording leaves
    // nothing to resume.
    ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), "\nfile "); }, 10s))
        << ReadFile(Note());
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->WaitExit(10s, nullptr));

    // While no process reads it, the socket fills and drops.
    const int small = 2048;
    ASSERT_EQ(::setsockopt(dataFd, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small), 0);
    for (uint32_t s = 1; s <= 50; ++s)
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 1000)));

    p = start();
    ASSERT_TRUE(p->WaitForStderr("lost to the resumed recording", 20s)) << p->Stderr();
    p->Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(p->WaitExit(30s, &status)) << p->Stderr();
    EXPECT_EQ(status, 0);
    EXPECT_GT(KernelLost(p->Stderr()), 0) << p->Stderr();

    // The next run resumes the same recording on the same socket: told already.
    p = start();
    ASSERT_TRUE(p->WaitForStderr("resumed into", 20s)) << p->Stderr();
    Quit(*p);
    EXPECT_EQ(KernelLost(p->Stderr()), 0) << p->Stderr();
    EXPECT_FALSE(Has(p->Stderr(), "lost to the resumed recording")) << p->Stderr();
    ::close(dataFd);
}

} // namespace
