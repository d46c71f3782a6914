// Every row of the transition table, listed and default, driven through the real controller; the
// rate report's text and the input-check period from its token.

#include "ControllerFixture.h"
#include "logger/RateMonitor.h"

#include <climits>
#include <cstring>

using namespace testsupport;
using namespace controllertest;

namespace {

using C = CDAXControl;

// A signal that no state lists: a command sentence this logger does not know.
constexpr int32_t kUnknownSentence = 50017;

// One row of the transition table as the test checks it: Enter brings a fresh machine into from,
// the signal alone is dispatched with DataFor's data, and then the state, the Job lines and the
// presence of "ASt: " are compared with the row.
struct SRow {
    C::State from;     // state the machine is brought into
    int32_t signal;    // signal then dispatched on its own
    // The test expects the trace to hold "ASt: " exactly when this is false, so a default row is
    // told apart from a listed row by that text alone.
    bool listed;       // false: the state's default row
    const char* job;   // its "Job:" line, "" for none
    C::State to;       // state after the job
    // Non-empty only for the two DBINIT rows whose job is "Save"; after the dispatch, the pending
    // signals are run and the first Job line they produce must be this one.
    const char* after; // for a saved signal: the job that meets it in the next state
};

// clang-format off
const SRow kRows[] = {
    {C::IDLE,           kUnknownSentence,       false, "JobDisregardSig",    C::IDLE,           ""},
    {C::IDLE,           sig::VTORM_6,           true,  "JobReadDB",          C::DBINIT,         ""},
    {C::IDLE,           sig::VTORM_15,          true,  "",                   C::IDLE,           ""},
    {C::IDLE,           sig::VTORM_24,          true,  "JobTerminate",       C::IDLE,           ""},

    {C::DBINIT,         sig::SNX_POSITION,      false, "JobDisregardSig",    C::DBINIT,         ""},
    {C::DBINIT,         sig::DB_READ_COMPL,     true,  "JobWaitLogging",     C::WAIT_LOGGING,   ""},
    {C::DBINIT,         sig::DB_READ_ERROR,     true,  "JobReadDBError",     C::DBERROR,        ""},
    {C::DBINIT,         sig::VTORM_180,         true,  "Save",               C::WAIT_LOGGING,   "JobPrepLogging"},
    {C::DBINIT,         sig::VTORM_181,         true,  "Save",               C::WAIT_LOGGING,   "JobDisregardSig"},
    {C::DBINIT,         sig::VTORM_15,          true,  "",                   C::DBINIT,         ""},
    {C::DBINIT,         sig::VTORM_24,          true,  "JobTerminate",       C::IDLE,           ""},

    {C::WAIT_LOGGING,   sig::SNX_POSITION,      false, "JobDisregardSig",    C::WAIT_LOGGING,   ""},
    {C::WAIT_LOGGING,   sig::VTORM_180,         true,  "JobPrepLogging",     C::PREP_LOGGING,   ""},
    {C::WAIT_LOGGING,   sig::VTORM_181,         true,  "JobDisregardSig",    C::WAIT_LOGGING,   ""},
    {C::WAIT_LOGGING,   sig::VTORM_15,          true,  "",                   C::WAIT_LOGGING,   ""},
    {C::WAIT_LOGGING,   sig::VTORM_6,           true,  "JobReadDB",          C::DBINIT,         ""},
    {C::WAIT_LOGGING,   sig::INPUT_FREQ_REPORT, true,  "JobInputFreqReport", C::WAIT_LOGGING,   ""},
    {C::WAIT_LOGGING,   sig::VTORM_24,          true,  "JobTerminate",       C::IDLE,           ""},

    {C::PREP_LOGGING,   sig::ERROR_NO_LOGFILE,  false, "JobDisregardSig",    C::PREP_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::SNX_POSITION,      true,  "JobStartLogging",    C::ACTIVE_LOGGING, ""},
    {C::PREP_LOGGING,   sig::VTORM_181,         true,  "JobStopPrep",        C::WAIT_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::VTORM_180,         true,  "JobPrepLogging",     C::PREP_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::WAIT_DATA_TIMEOUT, true,  "JobCheckInput",      C::PREP_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::NEW_FILE_TIMEOUT,  true,  "JobTimedPrepLogging",C::PREP_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::VTORM_15,          true,  "",                   C::PREP_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::VTORM_6,           true,  "JobReadDB",          C::PREP_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::DB_READ_COMPL,     true,  "JobWaitLogging",     C::WAIT_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::DB_READ_ERROR,     true,  "JobWaitLogging",     C::WAIT_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::INPUT_FREQ_REPORT, true,  "JobInputFreqReport", C::PREP_LOGGING,   ""},
    {C::PREP_LOGGING,   sig::VTORM_24,          true,  "JobTerminate",       C::IDLE,           ""},

    {C::ACTIVE_LOGGING, kUnknownSentence,       false, "JobDisregardSig",    C::ACTIVE_LOGGING, ""},
    {C::ACTIVE_LOGGING, sig::SNX_POSITION,      true,  "JobLog",             C::ACTIVE_LOGGING, ""},
    {C::ACTIVE_LOGGING, sig::VTORM_180,         true,  "JobNewFile",         C::PREP_LOGGING,   ""},
    {C::ACTIVE_LOGGING, sig::WAIT_DATA_TIMEOUT, true,  "JobCheckInput",      C::ACTIVE_LOGGING, ""},
    {C::ACTIVE_LOGGING, sig::NEW_FILE_TIMEOUT,  true,  "JobTimedNewFile",    C::PREP_LOGGING,   ""},
    {C::ACTIVE_LOGGING, sig::ERROR_NO_LOGFILE,  true,  "JobNoLogFile",       C::WAIT_LOGGING,   ""},
    {C::ACTIVE_LOGGING, sig::VTORM_181,         true,  "JobStopLogging",     C::WAIT_LOGGING,   ""},
    {C::ACTIVE_LOGGING, sig::VTORM_15,          true,  "",                   C::ACTIVE_LOGGING, ""},
    {C::ACTIVE_LOGGING, sig::VTORM_6,           true,  "JobReadDB",          C::ACTIVE_LOGGING, ""},
    {C::ACTIVE_LOGGING, sig::DB_READ_COMPL,     true,  "JobRestartLog",      C::PREP_LOGGING,   ""},
    {C::ACTIVE_LOGGING, sig::DB_READ_ERROR,     true,  "JobErrRestartLog",   C::PREP_LOGGING,   ""},
    {C::ACTIVE_LOGGING, sig::INPUT_FREQ_REPORT, true,  "JobInputFreqReport", C::ACTIVE_LOGGING, ""},
    {C::ACTIVE_LOGGING, sig::VTORM_24,          true,  "JobTerminate",       C::IDLE,           ""},

    {C::DBERROR,        sig::VTORM_15,          false, "JobDisregardSig",    C::DBERROR,        ""},
    {C::DBERROR,        sig::VTORM_24,          true,  "JobTerminate",       C::IDLE,           ""},
};
// clang-format on

std::string RateReport(double expectedHz, double receivedHz, int32_t percent) {
    // Sends the record's raw bytes, sizeof(SRateReport) of them, as the signal's data, so the job
    // reads it back as the same struct.
    SRateReport report{expectedHz, receivedHz, percent};
    std::string bytes(sizeof report, '\0');
    std::memcpy(&bytes[0], &report, sizeof report);
    return bytes;
}

// The names of the "Job:" lines in the text, in order.
std::vector<std::string> JobLines(const std::string& text) {
    std::vector<std::string> jobs;
    const std::string mark = "Job: ";
    // Each "Job: " mark yields the text up to the next newline, so "Job: JobLog\n" gives "JobLog".
    // Without a newline, end is npos, and substr clamps the huge length to the end of the text.
    for (auto p = text.find(mark); p != std::string::npos; p = text.find(mark, p + 1)) {
        auto end = text.find('\n', p);
        jobs.push_back(text.substr(p + mark.size(), end - p - mark.size()));
    }
    return jobs;
}

// Adds two helpers to the fixture: one reaches any state by the signals a run would use, the other
// supplies the data each signal carries.
class ControllerTableTest : public ControllerTest {
  protected:
    // Brings a fresh machine into the state by the way a run takes to it.
    void Enter(C::State state) {
        // NewController already settles the machine in WAIT_LOGGING, so that case needs no further
        // signal.
        NewController();
        switch (state) {
        case C::IDLE:
            Send(sig::VTORM_24);
            break;
        case C::DBINIT:
            // Only VTORM_6 is dispatched, so whatever it posts stays queued and the machine is
            // still in DBINIT when the assertion below checks it.
            DispatchOnly(sig::VTORM_6);
            break;
        case C::WAIT_LOGGING:
            break;
        case C::PREP_LOGGING:
            // A start command with no datagram yet moves WAIT_LOGGING to PREP_LOGGING.
            StartLogging(dir, "table.dax");
            break;
        case C::ACTIVE_LOGGING:
            StartLogging(dir, "table.dax");
            // The first datagram in PREP_LOGGING runs JobStartLogging and opens the file, which
            // gives ACTIVE_LOGGING.
            Send(sig::SNX_POSITION, DaxDatagram(1, 40));
            break;
        case C::DBERROR:
            // Dispatched one at a time, like DBINIT, so that DB_READ_ERROR is the signal that
            // moves DBINIT into DBERROR.
            DispatchOnly(sig::VTORM_6);
            DispatchOnly(sig::DB_READ_ERROR);
            break;
        }
        ASSERT_EQ(control->GetState(), static_cast<uint32_t>(state));
        // Discards the lines traced while entering the state, so the row's check sees only what
        // its own signal traced.
        trace.Take();
    }

    // The data a signal of this id carries when it arrives.
    std::string DataFor(int32_t signal) const {
        if (signal == sig::SNX_POSITION)
            return DaxDatagram(2, 40);
        // The same directory and pattern that Enter uses, so a start in an active state names the
        // file already in use.
        if (signal == sig::VTORM_180)
            return "$VTORM,180," + dir + ",table.dax,30\n\r";
        // 4.5 Hz received of 10.0 Hz expected, reported as 50 percent.
        if (signal == sig::INPUT_FREQ_REPORT)
            return RateReport(10.0, 4.5, 50);
        return "";
    }
};

TEST_F(ControllerTableTest, EveryRowRunsItsJobAndEntersItsState) {
    for (const SRow& row : kRows) {
        SCOPED_TRACE("state " + std::to_string(row.from) + ", signal " +
                     std::to_string(row.signal));
        Enter(row.from);
        // A failed ASSERT in Enter returns only from Enter; stopping here keeps the row from being
        // dispatched in the wrong state.
        if (HasFatalFailure())
            return;
        // Dispatching only this signal keeps what its job posts out of the trace, so each listed
        // row shows at most its own Job line.
        DispatchOnly(row.signal, DataFor(row.signal));
        const std::string t = trace.Take();
        EXPECT_EQ(control->GetState(), static_cast<uint32_t>(row.to)) << t;
        const std::vector<std::string> jobs = JobLines(t);
        // An empty job string means the row must trace no Job line at all, as in the VTORM_15
        // rows.
        if (*row.job)
            EXPECT_EQ(jobs, std::vector<std::string>{row.job}) << t;
        else
            EXPECT_TRUE(jobs.empty()) << t;
        EXPECT_EQ(Has(t, "ASt: "), !row.listed) << t;
        if (*row.after) {
            // Runs what the Save left queued, so that the saved signal meets the next state's job.
            control->RunPending();
            const std::vector<std::string> later = JobLines(trace.Take());
            ASSERT_FALSE(later.empty());
            EXPECT_EQ(later.front(), row.after);
        }
    }
}

TEST_F(ControllerTableTest, RateReportTextCarriesItsFiguresRoundedToTwoPlaces) {
    // 12.346 and 6.784 are expected as 12.35 and 6.78, and the percent 55 is expected as "55%".
    Send(sig::INPUT_FREQ_REPORT, RateReport(12.346, 6.784, 55));
    EXPECT_TRUE(Has(trace.Take(),
                    "Data: \n\tWarning: Frequency of received DAX datagrams is less than 55% of "
                    "expected.\nExpected/received (Hz): 12.35/6.78',122);\n"));
    // Five bytes are fewer than an SRateReport, which holds two doubles and an int32_t, so the job
    // has no complete record to format.
    Send(sig::INPUT_FREQ_REPORT, "short");
    const std::string t = trace.Take();
    EXPECT_TRUE(Has(t, "Job: JobInputFreqReport")) << t;
    EXPECT_FALSE(Has(t, "Frequency")) << "a report without its record writes nothing";
}

TEST_F(ControllerTableTest, InputCheckPeriodComesFromItsTokenAndFallsBackForZeroOrLess) {
    const struct {
        int token;
        const char* delay;
    } cases[] = {{0, "20000"}, {-7, "20000"}, {5, "5000"}, {INT_MAX, "2147483000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        SetIntTokenForTest("RUNT_PARAM_DAX_MAX_WAIT_TIME", c.token);
        // Each case starts from a fresh controller in WAIT_LOGGING after the token has been
        // stored. The start command then traces the WAIT_DATA_TIMEOUT timer with its delay.
        NewController();
        StartLogging(dir, "wait.dax");
        const std::string t = trace.Take();
        // The delay is matched up to the newline, so 5000 cannot pass as a prefix of a longer
        // number.
        EXPECT_TRUE(Has(t, std::string("T+:  WAIT_DATA_TIMEOUT  Delay: ") + c.delay + "\n")) << t;
    }
}

} // namespace
