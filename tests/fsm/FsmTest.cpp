/*
 * Tests a passive CFsm through Probe, a subclass whose jobs record their name and the state
 * current while they run. The tests call Dispatch directly and check four things: which row a
 * signal selects, that the state moves only after the job, the debug mask that gets stored, and
 * the trace lines each mask bit produces. The trace tests get a fresh Probe for each dispatch from
 * FsmTraceTest, which hands it a captured LogTrace and returns the captured lines.
 */
#include "fsm/Fsm.h"
#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "fsm/ORMSignal.h"
#include "fsm/SignalNames.h"
#include "tests/logtrace/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A passive machine over the suite's signal names; its jobs record what they saw.
class Probe : public CFsm<Probe, CORMSignal> {
  public:
    using Table = SFsmState<Probe, CORMSignal>;
    using Row = SFsmTransition<Probe, CORMSignal>;

    Probe(const char* name, uint32_t initial, const Table* table, LogTrace* trace, uint8_t mask)
        : CFsm(name, initial, table, gSignalNames, trace, mask) {}
    // Signals that come in through Input are dropped at once, so the only way these tests exercise
    // the machine is through Dispatch.
    void Input(CORMSignal*& signal, bool) override { DiscardSignal(signal); }

    void JobA(CORMSignal*& s) { Run("JobA", s); }
    void JobB(CORMSignal*& s) { Run("JobB", s); }
    void JobDefault(CORMSignal*& s) { Run("JobDefault", s); }
    // Takes the signal over, as Save does.
    void JobKeep(CORMSignal*& s) {
        Run("JobKeep", s);
        // After the job nulls the caller's pointer, Dispatch leaves it alone;
        // JobThatTakesTheSignalOver checks that signal is null and deletes kept itself.
        kept = s;
        s = nullptr;
    }
    // Writes one line of every kind.
    void JobTraceAll(CORMSignal*& s) {
        // Writes one line of each kind: job, data, timer started (true) and timer stopped (false).
        // The data text holds percent signs but is passed as an argument, so LinesForTheMasks
        // expects it back unchanged.
        TraceJob("JobTraceAll");
        TraceData("\n\tOpened datagram log file:\n\t%s", "C:\\dax\\50%_%s%n.dax");
        TraceTimer(CFsmTimeSignal(sig::NEW_FILE_TIMEOUT, 1800000, nullptr, 0), true, "");
        TraceTimer(CFsmTimeSignal(sig::WAIT_DATA_TIMEOUT, 0, nullptr, 0), false, "");
        s->FreeData();
    }

    struct Seen {
        std::string job;
        uint32_t stateDuringJob;
    };
    std::vector<Seen> seen;
    CORMSignal* kept = nullptr;

  private:
    // GetState is read inside the job, so stateDuringJob is the from-state of the case. Freeing
    // the data lets the tests check that m_data is null.
    void Run(const char* job, CORMSignal* s) {
        TraceJob("%s", job);
        seen.push_back({job, GetState()});
        s->FreeData();
    }
};

using C = Probe;
// State n is drawn from kTable[n - 1]: WAIT is "WAIT_LOGGING" and LONG_NAMED is
// "ACTIVE_LOGGING_LONG".
enum : uint32_t { WAIT = 1, PREP, LONG_NAMED, EMPTY, SHORT_COUNT, PERCENT };

// The first row of each list is the default row. Its first field counts the listed rows after it,
// here 5, and its target and job apply to any signal not found among them.
const C::Row kWait[] = {
    {5, WAIT, &C::JobDefault},
    {sig::VTORM_180, PREP, &C::JobA},
    {sig::VTORM_180, LONG_NAMED, &C::JobB}, // never reached: the earlier row wins
    {sig::VTORM_181, WAIT, &C::JobA},
    {sig::SNX_POSITION, EMPTY, &C::JobKeep},
    {sig::VTORM_6, PREP, &C::JobTraceAll},
};
// This list serves both PREP and LONG_NAMED in kTable. Its count is 0, so every signal goes to
// PREP through JobDefault.
const C::Row kPrep[] = {{0, PREP, &C::JobDefault}};
const C::Row kEmpty[] = {{0, WAIT, &C::JobB}};
// The count covers one row only: the row after it is not part of the list.
const C::Row kShortCount[] = {
    {1, SHORT_COUNT, &C::JobDefault},
    {sig::VTORM_6, WAIT, &C::JobA},
    {sig::VTORM_24, WAIT, &C::JobB},
};
// VTORM_24 is listed here, while PERCENT's state name is a format string, so the trace test can
// show names printed literally.
const C::Row kPercent[] = {{1, PERCENT, &C::JobDefault}, {sig::VTORM_24, WAIT, &C::JobB}};

const C::Table kTable[] = {
    {kWait, "WAIT_LOGGING"}, {kPrep, "PREP_LOGGING"},      {kPrep, "ACTIVE_LOGGING_LONG"},
    {kEmpty, "EMPTY"},       {kShortCount, "SHORT_COUNT"}, {kPercent, "%s%s%n%d"},
};

// The default text "x" gives each signal one byte of owned data for the job to free.
CORMSignal* Make(int32_t id, const char* text = "x") {
    return new CORMSignal(id, CORMSignal::CopyData(text, std::strlen(text)),
                          static_cast<int32_t>(std::strlen(text)));
}

TEST(FsmDispatch, SelectsTheRowRunsTheJobThenMoves) {
    const struct {
        uint32_t from;
        int32_t signal;
        const char* job;
        uint32_t to;
        bool changed;
    } cases[] = {
        {WAIT, sig::VTORM_180, "JobA", PREP, true},                     // first of two rows wins
        {WAIT, sig::VTORM_181, "JobA", WAIT, false},                    // self-transition
        {WAIT, 12345, "JobDefault", WAIT, false},                       // unlisted: default row
        {EMPTY, sig::VTORM_180, "JobB", WAIT, true},                    // N = 0: always the default
        {SHORT_COUNT, sig::VTORM_6, "JobA", WAIT, true},                // within the count
        {SHORT_COUNT, sig::VTORM_24, "JobDefault", SHORT_COUNT, false}, // beyond it
    };
    for (const auto& c : cases) {
        Probe fsm("DAXLOGGER", c.from, kTable, nullptr, 31);
        CORMSignal* signal = Make(c.signal);
        // Dispatch returns true only when the state has changed, so a self-transition such as WAIT
        // on VTORM_181 returns false.
        EXPECT_EQ(fsm.Dispatch(signal), c.changed) << c.signal;
        ASSERT_EQ(fsm.seen.size(), 1u);
        EXPECT_EQ(fsm.seen[0].job, c.job) << c.signal;
        EXPECT_EQ(fsm.seen[0].stateDuringJob, c.from) << "the state changes after the job";
        EXPECT_EQ(fsm.GetState(), c.to) << c.signal;
        ASSERT_NE(signal, nullptr);
        EXPECT_EQ(signal->m_data, nullptr) << "the job frees the data";
        delete signal;
    }
}

TEST(FsmDispatch, JobThatTakesTheSignalOver) {
    Probe fsm("DAXLOGGER", WAIT, kTable, nullptr, 0);
    CORMSignal* signal = Make(sig::SNX_POSITION);
    CORMSignal* const original = signal;
    EXPECT_TRUE(fsm.Dispatch(signal));
    EXPECT_EQ(signal, nullptr);
    EXPECT_EQ(fsm.kept, original);
    EXPECT_EQ(fsm.GetState(), EMPTY);
    delete fsm.kept;
}

// A nonzero mask below 128 is stored with bit 128 added, for example 4 becomes 132 and 31 becomes
// 159. A mask of 0 stays 0, and 128 and 255 already have that bit.
TEST(FsmDispatch, StoredMask) {
    const struct {
        uint8_t given, stored;
    } cases[] = {{0, 0}, {1, 129}, {4, 132}, {31, 159}, {32, 160}, {128, 128}, {255, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(Probe("X", WAIT, kTable, nullptr, c.given).GetDebugMask(), c.stored)
            << int(c.given);
}

class FsmTraceTest : public ::testing::Test {
  protected:
    // The signal is deleted here because none of kTable's rows that these tests reach takes it
    // over.
    std::vector<std::string> DispatchWith(uint8_t mask, uint32_t from, int32_t signalId,
                                          const char* name = "DAXLOGGER") {
        capture.Clear();
        Probe fsm(name, from, kTable, &trace, mask);
        CORMSignal* signal = Make(signalId);
        fsm.Dispatch(signal);
        delete signal;
        return capture.Messages();
    }

    // Job, data and timer lines carry these 22 blanks after the name field, in place of the signal
    // and transition parts.
    const std::string blanks = std::string(22, ' ');
    TraceCapture capture;
    LogTrace trace;
};

// Mask 3 gives both the signal part (bit 2) and the transition (bit 1) on the header line. Bits 4,
// 8 and 16 each add their own lines after a bare header.
TEST_F(FsmTraceTest, LinesForTheMasks) {
    // Listed signal VTORM_6 in WAIT_LOGGING, to PREP_LOGGING; its job writes every kind of line.
    const std::string header = "\n\n*F: DAXLOGGER    ";
    // "VTORM_6 " keeps its blank, is padded to 17 and followed by one more.
    const std::string sigPart = "S: VTORM_6" + std::string(11, ' ');
    // A listed row is shown as "St:", a default row as "ASt:".
    const std::string transPart = "St:  WAIT_LOGGING    --> PREP_LOGGING   ";
    const std::string job = "*F: DAXLOGGER   " + blanks + "Job: JobTraceAll";
    const std::string data = "*F: DAXLOGGER   " + blanks +
                             "Data: \n\tOpened datagram log file:\n\tC:\\dax\\50%_%s%n.dax";
    const std::string started =
        "*F: DAXLOGGER   " + blanks + "T+:  NEW_FILE_TIMEOUT   Delay: 1800000";
    const std::string stopped = "*F: DAXLOGGER   " + blanks + "T-:  WAIT_DATA_TIMEOUT  Delay: 0";

    EXPECT_TRUE(DispatchWith(0, WAIT, sig::VTORM_6).empty());
    EXPECT_EQ(DispatchWith(3, WAIT, sig::VTORM_6),
              (std::vector<std::string>{header + sigPart + transPart}));
    EXPECT_EQ(DispatchWith(4, WAIT, sig::VTORM_6), (std::vector<std::string>{header, job}));
    EXPECT_EQ(DispatchWith(8, WAIT, sig::VTORM_6), (std::vector<std::string>{header, data}));
    EXPECT_EQ(DispatchWith(16, WAIT, sig::VTORM_6),
              (std::vector<std::string>{header, started, stopped}));
    EXPECT_EQ(
        DispatchWith(31, WAIT, sig::VTORM_6),
        (std::vector<std::string>{header + sigPart + transPart, job, data, started, stopped}));
}

TEST_F(FsmTraceTest, DefaultRowsUnknownIdsAndCutNames) {
    // Unlisted id without a name: "ASt:" and the id in decimal.
    EXPECT_EQ(
        DispatchWith(3, WAIT, 12345),
        (std::vector<std::string>{
            "\n\n*F: DAXLOGGER    S: 12345             ASt: WAIT_LOGGING    --> WAIT_LOGGING   "}));
    // Machine name cut to 12, state name to 15.
    EXPECT_EQ(DispatchWith(1, LONG_NAMED, sig::VTORM_180, "DAXLOGGER_STATION_7"),
              (std::vector<std::string>{
                  "\n\n*F: DAXLOGGER_ST ASt: ACTIVE_LOGGING_ --> PREP_LOGGING   "}));
    // Texts from the tables are never read as formats.
    EXPECT_EQ(
        DispatchWith(5, PERCENT, sig::VTORM_180, "%n%s"),
        (std::vector<std::string>{"\n\n*F: %n%s         ASt: %s%s%n%d        --> %s%s%n%d       ",
                                  "*F: %n%s        " + blanks + "Job: JobDefault"}));
}

// Job and timer lines are cut to 511 characters and data lines to 1999. The cut keeps the prefix
// and drops the end of the text.
TEST_F(FsmTraceTest, OverlongTextsAreCut) {
    Probe fsm("DAXLOGGER", WAIT, kTable, &trace, 31);
    const std::string longText(5000, 'x');
    fsm.TraceJob("%s", longText.c_str());
    fsm.TraceData("%s", longText.c_str());
    fsm.TraceTimer(CFsmTimeSignal(sig::NEW_FILE_TIMEOUT, 5, nullptr, 0), true, "%s",
                   longText.c_str());
    const auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 511u);
    EXPECT_EQ(lines[1].size(), 1999u);
    EXPECT_EQ(lines[2].size(), 511u);
    EXPECT_EQ(lines[1].substr(0, 16 + 22 + 6), "*F: DAXLOGGER   " + blanks + "Data: ");
    EXPECT_EQ(lines[1].back(), 'x');
}

// TracesData is true only when the machine has a trace and bit 8 is set: mask 31 without a trace
// gives false, and so does mask 7 with one.
TEST_F(FsmTraceTest, TracesDataFollowsSinkAndBit) {
    EXPECT_FALSE(Probe("X", WAIT, kTable, nullptr, 31).TracesData());
    EXPECT_FALSE(Probe("X", WAIT, kTable, &trace, 7).TracesData());
    EXPECT_TRUE(Probe("X", WAIT, kTable, &trace, 8).TracesData());
}

} // namespace
