// Errors and warnings reach standard error whatever the debug mask, one line per cause and
// period, and the mask still decides the rest of the trace.
#include "fsm/SevereTrace.h"

#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "fsm/Fsm.h"
#include "fsm/ORMSignal.h"
#include "fsm/SignalNames.h"
#include "tests/logtrace/StderrCapture.h"
#include "tests/logtrace/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(SevereTraceTest, SeverityIsReadFromTheTextsStart) {
    const struct {
        const char* text;
        bool severe;
    } cases[] = {
        {"\n\tERROR: Not able to open .dax log file: x.dax", true},
        {"\n\tError: File exists:\n\t       'x.dax'", true},
        {"\n\tWARNING: Free space for DAX log files: 3 MiB", true},
        {"\n\tWarning: Frequency of received DAX datagrams is less than 80%", true},
        {"\n\tDAX datagrams lost in this run: kernel 0, queue 3, write 0.", true},
        {"\n\tOpened datagram log file:\n\tx.dax", false},
        {"\n\t Closed datagram log file:\n\t x.dax.", false},
        {"Free space for DAX log files is above the floor again: 900 MiB.", false},
        {"no ERROR at the start", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fsmtrace::IsSevere(c.text), c.severe) << c.text;
    EXPECT_EQ(fsmtrace::SevereLine("DAXLOGGER", "\n\tERROR: Writing:\n\t       x.dax."),
              "DAXLOGGER: ERROR: Writing: x.dax.");
}

// What the journal gets: its priority from the text, and paths that a shell takes instead of the
// suite's backslash join (the trace keeps the join).
TEST(SevereTraceTest, JournalLinesCarryTheirPriorityAndNativePaths) {
    using platform::Priority;
    const struct {
        const char* text;
        Priority priority;
    } priorities[] = {
        {"\n\tERROR: Writing to datagram log file: x.dax: No space left on device.",
         Priority::Error},
        {"\n\tError: Not a regular file: 'x.dax'", Priority::Error},
        {"\n\tWARNING: Free space for DAX log files: 3 MiB", Priority::Warning},
        {"\n\tWarning: Frequency of received DAX datagrams is less than 80%", Priority::Warning},
        {"\n\tDAX datagrams lost in this run: kernel 0, queue 3, write 0.", Priority::Warning},
        {"\n\tDAX datagrams lost in this run: kernel 10, queue 0, write 0.", Priority::Warning},
        {"\n\tDAX datagrams lost in this run: kernel 0, queue 0, write 0.", Priority::Info},
        {"Moved existing datagram log file /srv/dax/a.dax aside to /srv/dax/a_1.dax.",
         Priority::Notice},
    };
    for (const auto& c : priorities)
        EXPECT_EQ(fsmtrace::PriorityOf(c.text), c.priority) << c.text;

    setenv("VORM_ROOT", "/var/lib/vorm", 1);
    const struct {
        const char* text;
        const char* native;
    } paths[] = {
        {"ERROR: Writing: /srv/dax\\DAX_1.dax: No space.",
         "ERROR: Writing: /srv/dax/DAX_1.dax: No space."},
        {"Error: Not a regular file: '/srv/dax\\x.dax'",
         "Error: Not a regular file: '/srv/dax/x.dax'"},
        {"ERROR: open C:\\ormdata\\common\\dax\\a.dax failed",
         "ERROR: open /var/lib/vorm/c/ormdata/common/dax/a.dax failed"},
        {"WARNING: a sentence with \\ in it \\x", "WARNING: a sentence with \\ in it \\x"},
        {"no path at all", "no path at all"},
    };
    for (const auto& c : paths)
        EXPECT_EQ(fsmtrace::NativePathsIn(c.text), c.native) << c.text;
    EXPECT_EQ(fsmtrace::SevereLine("DAXLOGGER", "\n\tERROR: Writing to datagram log file:\n\t   "
                                                "    /srv/dax\\X.dax: No space left on device."),
              "DAXLOGGER: ERROR: Writing to datagram log file: /srv/dax/X.dax: No space left on "
              "device.");
}

TEST(SevereTraceTest, AFloodGivesOneLinePerCauseAndPeriodWithTheCount) {
    std::vector<std::string> lines;
    CSevereTrace severe(std::chrono::hours(1), [&](const std::string& l) { lines.push_back(l); });
    for (int i = 0; i < 1000; ++i) {
        severe.Report("M", "\n\tERROR: Writing to datagram log file:\n\t x.dax.");
        severe.Report("M", "\n\tOpened datagram log file: x.dax"); // not severe: never written
    }
    // Numbers do not make a new cause; another text does.
    severe.Report("M", ("\n\tWARNING: lost: kernel " + std::to_string(5)).c_str());
    severe.Report("M", ("\n\tWARNING: lost: kernel " + std::to_string(17)).c_str());
    severe.Report("M", "\n\tERROR: No DAX data is received.");
    ASSERT_EQ(lines, (std::vector<std::string>{"M: ERROR: Writing to datagram log file: x.dax.",
                                               "M: WARNING: lost: kernel 5",
                                               "M: ERROR: No DAX data is received."}));
    lines.clear();
    severe.EndPeriod();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "M: ERROR: Writing to datagram log file: x.dax. (999 more like this "
                         "since the last line)",
                         "M: WARNING: lost: kernel 17 (1 more like this since the last line)"}));
    // A flood that goes on writes its count line as the first of the period, nothing more.
    lines.clear();
    severe.Report("M", "\n\tERROR: Writing to datagram log file:\n\t x.dax.");
    EXPECT_TRUE(lines.empty());
    // A cause quiet for a whole period writes at once again.
    severe.EndPeriod();
    severe.EndPeriod();
    lines.clear();
    severe.Report("M", "\n\tERROR: No DAX data is received.");
    severe.Report("M", "\n\tERROR: Writing to datagram log file:\n\t x.dax.");
    EXPECT_EQ(lines.size(), 2u);
}

// A machine with one state, for its trace calls.
class Machine : public CFsm<Machine, CORMSignal> {
  public:
    Machine(LogTrace* trace, uint8_t mask)
        : CFsm("DAXLOGGER", 1, kTable, gSignalNames, trace, mask) {}
    void Input(CORMSignal*& signal, bool) override { DiscardSignal(signal); }

  private:
    static inline const SFsmTransition<Machine, CORMSignal> kRows[] = {{0, 1, nullptr}};
    static inline const SFsmState<Machine, CORMSignal> kTable[] = {{kRows, "ONLY"}};
};

// What standard error and the trace got from one error and one progress text.
struct SSeen {
    std::string standardError;
    std::vector<std::string> trace;
};
SSeen TraceBoth(LogTrace* trace, uint8_t mask) {
    TraceCapture capture;
    StderrCapture err;
    Machine machine(trace, mask);
    machine.TraceData("\n\tERROR: Not able to open file:\n\t       '%s'", "/srv/dax/a.dax");
    machine.TraceData("\n\tOpened datagram log file:\n\t%s", "/srv/dax/b.dax");
    err.Restore();
    return {err.Text(), capture.Messages()};
}

TEST(SevereTraceTest, ErrorsReachStandardErrorOnceWhateverTheMask) {
    const std::string line = "DAXLOGGER: ERROR: Not able to open file: '/srv/dax/a.dax'\n";
    // No trace at all (mask 0).
    SSeen seen = TraceBoth(nullptr, 0);
    EXPECT_EQ(seen.standardError, line);
    EXPECT_TRUE(seen.trace.empty());

    LogTrace trace;
    // A mask without the data bit: only the error, and the trace keeps its choice.
    seen = TraceBoth(&trace, 4);
    EXPECT_EQ(seen.standardError, line);
    EXPECT_TRUE(seen.trace.empty());
    // The data bit without echo (a service's -noconsole): both texts in the trace, the error
    // on standard error as well.
    seen = TraceBoth(&trace, 8);
    EXPECT_EQ(seen.standardError, line);
    EXPECT_EQ(seen.trace.size(), 2u);
    // With the echo the trace writes both to standard error already: no second copy.
    trace.SetConsoleEcho(true);
    seen = TraceBoth(&trace, 8);
    EXPECT_EQ(seen.trace.size(), 2u);
    EXPECT_EQ(seen.standardError.find("DAXLOGGER: ERROR"), std::string::npos) << seen.standardError;
    EXPECT_NE(seen.standardError.find("ERROR: Not able to open file"), std::string::npos)
        << seen.standardError;
}

// A text of the suite's with detail of ours: the text as it stands, each line of detail after
// it on a line of its own, in the trace and on standard error alike.
TEST(SevereTraceTest, DetailFollowsTheTextOnLinesOfItsOwn) {
    LogTrace trace;
    TraceCapture capture;
    StderrCapture err;
    Machine machine(&trace, 8);
    machine.TraceDataDetail("Not a directory\n/srv/dax cannot be made",
                            "\n\tERROR: Not able to open .dax log file: %s", "/srv/dax/a.dax");
    machine.TraceDataDetail("", "\n\tERROR: Writing to datagram log file:\n\t       %s.", "b");
    err.Restore();
    EXPECT_EQ(err.Text(), "DAXLOGGER: ERROR: Not able to open .dax log file: /srv/dax/a.dax\n"
                          "DAXLOGGER: Not a directory\n"
                          "DAXLOGGER: /srv/dax cannot be made\n"
                          "DAXLOGGER: ERROR: Writing to datagram log file: b.\n");
    const auto lines = capture.Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Data: \n\tERROR: Not able to open .dax log file: /srv/dax/a.dax\n\t"
                            "       Not a directory\n\t       /srv/dax cannot be made"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("Data: \n\tERROR: Writing to datagram log file:\n\t       b."),
              std::string::npos)
        << lines[1];
}

} // namespace
