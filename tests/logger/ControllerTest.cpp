// Rotation and restart sequences, their timers and their files, without waiting for any timer.

#include "CalendarTime.h"
#include "ControllerFixture.h"
#include "fsm/DatagramRun.h"
#include "logger/MetricsText.h"
#include "tests/support/CountingOwner.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

using namespace testsupport;
using namespace controllertest;

namespace {

TEST_F(ControllerTest, RotationClosesTheFileAndTheNextDatagramOpensTheNext) {
    StartLogging(dir, "rot.dax", "7");
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    std::string t = trace.Take();
    EXPECT_TRUE(Has(t, "T+:  NEW_FILE_TIMEOUT   Delay: 420000")) << t;
    EXPECT_TRUE(Has(t, "T+:  WAIT_DATA_TIMEOUT  Delay: 20000")) << t;

    std::string d1 = DaxDatagram(1, 50), d2 = DaxDatagram(2, 60), d3 = DaxDatagram(3, 70);
    Send(sig::SNX_POSITION, d1);
    Send(sig::SNX_POSITION, d2);
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_TRUE(control->LogFileOpen());
    trace.Take();

    Send(sig::NEW_FILE_TIMEOUT);
    t = trace.Take();
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_TRUE(Has(t, "Job: JobTimedNewFile")) << t;
    EXPECT_FALSE(Has(t, "T-:  NEW_FILE_TIMEOUT")) << "the fired timer is not stopped again";
    EXPECT_TRUE(Has(t, "T-:  WAIT_DATA_TIMEOUT"));
    EXPECT_TRUE(Has(t, "T+:  NEW_FILE_TIMEOUT   Delay: 420000"));
    EXPECT_TRUE(Has(t, " Closed datagram log file:\n\t " + dir + "\\rot.dax."));
    EXPECT_EQ(ReadFile(dir + "/rot.dax"), d1 + d2);

    Send(sig::SNX_POSITION, d3);
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_EQ(ReadFile(dir + "/rot.dax"), d3);
    auto files = ListFiles(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadFile(dir + "/" + (files[0] == "rot.dax" ? files[1] : files[0])), d1 + d2);
}

TEST_F(ControllerTest, NewStartCommandWhileActiveMovesToTheNewDirectory) {
    StartLogging(dir + "/a", "x.dax");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    StartLogging(dir + "/b", "y.dax", "3");
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_EQ(control->IntervalMinutes(), 3);
    std::string d = DaxDatagram(2, 40);
    Send(sig::SNX_POSITION, d);
    EXPECT_EQ(ReadFile(dir + "/b/y.dax"), d);
}

TEST_F(ControllerTest, ResetWhileActiveRestartsUnderTheDefaults) {
    StartLogging(dir, "x.dax", "5");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    trace.Take();
    Send(sig::VTORM_6);
    std::string t = trace.Take();
    EXPECT_TRUE(Has(t, "Job: JobReadDB"));
    EXPECT_TRUE(Has(t, "Job: JobRestartLog"));
    EXPECT_FALSE(Has(t, "Job: JobWaitLogging")) << "the user's parameters are not read here";
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_EQ(control->LogDirectory(), "C:\\ormdata\\common\\dax");
    EXPECT_EQ(control->FileNamePattern(), "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax");
    EXPECT_EQ(control->IntervalMinutes(), 30);
}

TEST_F(ControllerTest, ParameterErrorWhileActiveClosesReportsAndWaitsForData) {
    StartLogging(dir, "x.dax");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    int before = Rows(1453);
    trace.Take();
    Send(sig::DB_READ_ERROR);
    std::string t = trace.Take();
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_TRUE(Has(t, "ERROR: Not able to read DAXLogger process parameters from ORMDB.")) << t;
    EXPECT_EQ(Rows(1453), before + 1);
}

// A failed open ends its start; each start's failure is reported with the system's reason
// (another start may meet another fault).
TEST_F(ControllerTest, FailedOpensReportOncePerStartWithTheReason) {
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && touch '" + dir + "/file'").c_str()), 0);
    const std::string bad = dir + "/file/sub";
    const std::string told =
        "ERROR: Not able to open .dax log file: " + bad + "\\x.dax\n\t       Not a directory\n";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        StartLogging(bad, "x.dax");
        Send(sig::SNX_POSITION, DaxDatagram(attempt, 40));
        EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
        EXPECT_EQ(control->OpenFailCount(), attempt);
    }
    // Logging waits for the next start: no retry, no second report.
    Send(sig::NEW_FILE_TIMEOUT);
    Send(sig::SNX_POSITION, DaxDatagram(3, 40));
    EXPECT_EQ(control->OpenFailCount(), 2);
    std::string t = trace.Take();
    size_t reports = 0;
    for (auto p = t.find("ERROR: Not able to open .dax log file:"); p != std::string::npos;
         p = t.find("ERROR: Not able to open .dax log file:", p + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << t;
    EXPECT_TRUE(Has(t, told)) << t;
    StartLogging(dir, "ok.dax");
    Send(sig::SNX_POSITION, DaxDatagram(4, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_EQ(control->OpenFailCount(), 0);
}

// A pattern that climbs out of the directory is refused as a bad directory is: the same report,
// the same message, logging waiting for the next start, and no file or directory made outside.
// A "." in the directory never cuts a pattern without one out of it either.
TEST_F(ControllerTest, APatternThatLeavesTheDirectoryFailsTheOpenAndWritesNothingOutside) {
    const std::string inner = dir + "/rec.d/line";
    ASSERT_EQ(std::system(("mkdir -p '" + inner + "'").c_str()), 0);
    const int messages = Rows(1450);
    StartLogging(inner, "..\\..\\escape\\X_TOKS_");
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
    EXPECT_EQ(control->OpenFailCount(), 1);
    EXPECT_EQ(Rows(1450), messages + 1);
    const std::string t = trace.Take();
    EXPECT_TRUE(Has(t, "ERROR: Not able to open .dax log file: " + inner + "\\..\\..\\escape\\X"))
        << t;
    EXPECT_TRUE(Has(t, "leads out of the directory")) << t;
    EXPECT_TRUE(ListFiles(dir).empty());
    EXPECT_TRUE(ListFiles(dir + "/rec.d").empty());
    EXPECT_NE(std::system(("test -e '" + dir + "/escape'").c_str()), 0) << "no directory made";

    StartLogging(inner, "LOG");
    Send(sig::SNX_POSITION, DaxDatagram(2, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_EQ(ListFiles(inner), std::vector<std::string>{"LOG.dax"});
    EXPECT_TRUE(ListFiles(dir + "/rec.d").empty()) << "not cut at the directory's \".\"";
}

TEST_F(ControllerTest, IgnoredAndUnlistedSignals) {
    Send(sig::VTORM_15);
    EXPECT_EQ(trace.Take().find("Job:"), std::string::npos) << "15 is dropped without a line";
    Send(sig::VTORM_181);
    Send(sig::SNX_POSITION, DaxDatagram(1, 40));
    EXPECT_EQ(control->GetState(), CDAXControl::WAIT_LOGGING);
    EXPECT_TRUE(Has(trace.Take(), "Job: JobDisregardSig"));
}

// The wall clock of the next tests, moved by hand, and how far the data receiver has handed
// every datagram on.
int64_t gFakeNowMs = 0;
int64_t FakeClock() {
    return gFakeNowMs;
}
int64_t gHandedOnMs = 0;
int64_t FakeHandedOn() {
    return gHandedOnMs;
}

// Rotation on the clock under a steady stream, the timer ticked as the timer thread ticks it
// (its first tick may come at once) while the fake clock moves: every file after the first begins
// at its boundary, never a moment before, and so when the clock was set back a little just before
// a boundary.
TEST_F(ControllerTest, AlignedRotationNeverBeginsAFileBeforeItsBoundary) {
    SetIntTokenForTest("RUNT_PARAM_DAX_ALIGN_TO_CLOCK", 1);
    NewController();
    std::tm start = CalendarTime(2024, 5, 17, 13, 17, 25);
    gFakeNowMs = int64_t(timegm(&start)) * 1000 + 37;
    const int64_t secondBoundary = gFakeNowMs - 25037 + 120000; // 13:19:00
    control->SetWallClock(&FakeClock);
    control->SetHandedOnClock(&FakeClock); // the receiver keeps up
    StartLogging(dir, "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax", "1");
    EXPECT_TRUE(Has(trace.Take(), "T+:  CLOCK_BOUNDARY     Delay: 35000")); // 34963 in whole ticks

    uint32_t sequence = 0;
    SendReceived(DaxDatagram(sequence++, 40), gFakeNowMs);
    bool steppedBack = false;
    gFakeNowMs += 5; // the timer thread's next tick
    while (gFakeNowMs < secondBoundary + 1000) {
        control->TickTimers(100);
        control->RunPending();
        SendReceived(DaxDatagram(sequence++, 40), gFakeNowMs);
        gFakeNowMs += 100;
        if (!steppedBack && gFakeNowMs >= secondBoundary - 2000) {
            gFakeNowMs -= 3000; // set back by a time service, within the tolerance
            steppedBack = true;
        }
    }
    EXPECT_EQ(ListFiles(dir),
              (std::vector<std::string>{"DAX20240517_131725.dax", "DAX20240517_131800.dax",
                                        "DAX20240517_131900.dax"}));
}

// Rotation on the clock under load: the timer fires 3 s late, while the job thread is still 2 s
// behind the datagrams and the receiver has not yet handed on what came just before the
// boundary. Every datagram received before the boundary still goes to the old file, every one
// after it to the new one, which is named by the first one's receive time; a file that no later
// datagram ends is closed once the receiver has handed on everything before its boundary.
TEST_F(ControllerTest, AClockBoundarySplitsTheDatagramsByTheirReceiveTimesWhateverTheLoad) {
    SetIntTokenForTest("RUNT_PARAM_DAX_ALIGN_TO_CLOCK", 1);
    NewController();
    std::tm start = CalendarTime(2024, 5, 17, 13, 17, 25);
    gFakeNowMs = int64_t(timegm(&start)) * 1000 + 37;
    const int64_t boundary = gFakeNowMs - 25037 + 60000; // 13:18:00
    control->SetWallClock(&FakeClock);
    control->SetHandedOnClock(&FakeHandedOn);
    StartLogging(dir, "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax", "1");

    std::string before, after; // what each file must hold
    uint32_t sequence = 0;
    auto receive = [&](int64_t atMs) {
        const std::string datagram = DaxDatagram(sequence++, 40);
        (atMs < boundary ? before : after) += datagram;
        SendReceived(datagram, atMs);
    };
    gFakeNowMs = gHandedOnMs = boundary - 2000;
    receive(boundary - 2000);
    // The timer at 13:18:03; the receiver has handed on what came up to 13:17:59.5.
    gFakeNowMs = boundary + 3000;
    gHandedOnMs = boundary - 500;
    control->TickTimers(35000);
    control->RunPending();
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    EXPECT_TRUE(control->LogFileOpen()) << "the timer alone never ends the file";
    // The backlog reaches the job thread: around the boundary, every 50 ms.
    for (int64_t at = boundary - 1000; at < boundary + 1000; at += 50)
        receive(at);
    gHandedOnMs = boundary + 3000;
    EXPECT_EQ(ListFiles(dir),
              (std::vector<std::string>{"DAX20240517_131758.dax", "DAX20240517_131800.dax"}));
    EXPECT_EQ(ReadFile(dir + "/DAX20240517_131758.dax"), before);

    // Nothing after 13:18:00.95: at 13:19:00.2 the receiver has handed on only what came up
    // to then, a moment later everything before the boundary's settling time.
    const int64_t next = boundary + 60000;
    gFakeNowMs = gHandedOnMs = next + 200;
    control->TickTimers(57000);
    control->RunPending();
    EXPECT_EQ(control->GetState(), CDAXControl::ACTIVE_LOGGING);
    gFakeNowMs = gHandedOnMs = next + 1100;
    control->TickTimers(800);
    control->RunPending();
    EXPECT_EQ(control->GetState(), CDAXControl::PREP_LOGGING);
    EXPECT_FALSE(control->LogFileOpen());
    EXPECT_EQ(ReadFile(dir + "/DAX20240517_131800.dax"), after);
    SendReceived(DaxDatagram(sequence++, 40), next + 2000);
    EXPECT_EQ(ListFiles(dir),
              (std::vector<std::string>{"DAX20240517_131758.dax", "DAX20240517_131800.dax",
                                        "DAX20240517_131902.dax"}));
}

// Datagrams that arrive together travel as one run, yet each meets the rule of the state the one
// before it left: the first of a start opens the file and the rest are written into it; when the
// open fails, the rest meet the wait its failure leads to; with logging off each is discarded.
// Every datagram is accounted for, and every buffer goes back once.
TEST_F(ControllerTest, EachDatagramOfARunMeetsTheRuleOfTheStateItFinds) {
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && touch '" + dir + "/file'").c_str()), 0);
    const struct {
        const char* name;
        std::string start; // directory of a start before the run, "" for none
        uint64_t written, lostWrite, discarded;
        CDAXControl::State after;
    } cases[] = {
        {"logging", dir + "/ok", 5, 0, 0, CDAXControl::ACTIVE_LOGGING},
        {"the open fails", dir + "/file/sub", 0, 1, 4, CDAXControl::WAIT_LOGGING},
        {"logging off", "", 0, 0, 5, CDAXControl::WAIT_LOGGING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewController();
        if (!c.start.empty())
            StartLogging(c.start, "run.dax");
        testsupport::CountingOwner buffers;
        std::string sent;
        std::unique_ptr<CDatagramRun> run = CDatagramRun::Make(&buffers, 5);
        for (uint32_t n = 0; n < 5; ++n) {
            const std::string datagram = DaxDatagram(n, 40 + n);
            sent += datagram;
            ASSERT_TRUE(run->Add(buffers.Buffer(datagram), static_cast<int32_t>(datagram.size())));
        }
        CORMSignal* signal = new CORMSignal(sig::SNX_POSITION, control.get(), std::move(run));
        control->Input(signal, true);
        control->RunPending();
        EXPECT_EQ(control->GetState(), c.after);
        const SMetricsFigures figures = control->MetricsFigures();
        EXPECT_EQ(figures.written, c.written);
        EXPECT_EQ(figures.lostWrite, c.lostWrite);
        EXPECT_EQ(figures.discarded, c.discarded);
        Send(sig::VTORM_181);
        if (c.written != 0) {
            EXPECT_EQ(ReadFile(c.start + "/run.dax"), sent);
        }
        control.reset(); // the last written datagrams are held until the file's checks are done
        EXPECT_TRUE(buffers.AllBackOnce());
    }
}

} // namespace
