// What reaches the journal of a logger run as the service runs it: with the debug mask 0, every
// error and warning on standard error with the system's reason, one line per cause however many
// datagrams meet it, and none of the token store's routine notes.
#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The QT_LOGGING_RULES the unit sets.
std::string UnitQtLoggingRules() {
    std::ifstream unit(std::string(DAX_SOURCE_DIR) + "/platform/systemd/daxlogger.service");
    std::string line;
    std::smatch m;
    const std::regex rule("^Environment=\"?QT_LOGGING_RULES=([^\"]*)\"?$");
    while (std::getline(unit, line))
        if (std::regex_match(line, m, rule))
            return m[1];
    return "";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class JournalErrorsTest : public LoggerTest {};

TEST_F(JournalErrorsTest, ErrorsReachStandardErrorWithTheReasonUnderMaskZero) {
    const std::string rules = UnitQtLoggingRules();
    ASSERT_FALSE(rules.empty()) << "the unit sets no QT_LOGGING_RULES";
    LoggerProcess p(suite.Root(), {"-noconsole"}, "", {{"QT_LOGGING_RULES", rules}});
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 20s))
        << p.Stderr();

    // A directory that cannot be made, even by root: its parent is a regular file.
    const std::string blocker = suite.Root() + "/not-a-directory";
    std::ofstream(blocker) << "x";
    StartLogging(blocker + "/dax", "blocked.dax");
    for (uint32_t s = 0; s < 200; ++s)
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 100)));
    EXPECT_TRUE(p.WaitForStderr("ERROR: Not able to open .dax log file", 10s)) << p.Stderr();
    Quit(p);

    const std::string err = p.Stderr();
    // The suite's text ends at the name; the system's reason and what mends it follow, each on
    // a line of its own.
    EXPECT_NE(err.find("ERROR: Not able to open .dax log file: " + blocker +
                       "/dax/blocked.dax\n"
                       "DAXLOGGER: Not a directory\nDAXLOGGER: " +
                       blocker + "/dax cannot be made in " + blocker + ": Not a directory"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Error: Not able to open file"), std::string::npos) << "one line per fault";
    // One line, not one per datagram; and the run's losses at the end.
    EXPECT_EQ(Count(err, "ERROR: Not able to open .dax log file"), 1u) << err;
    EXPECT_NE(err.find("DAX datagrams lost in this run"), std::string::npos) << err;
    // The token store's routine notes stay out.
    EXPECT_EQ(err.find("File lock secured"), std::string::npos) << err;
    EXPECT_EQ(err.find("Get token"), std::string::npos) << err;
    // Every token the logger read is seeded.
    EXPECT_EQ(ReadFile(suite.Scratch() + "/missingtokens.txt"), "");
}

// A journal that takes nothing (standard output and error one full pipe, with the trace echoed
// there) holds up neither start-up, nor recording, nor a stop by the service manager's signal.
TEST_F(JournalErrorsTest, AStalledJournalHoldsUpNeitherRecordingNorTheStop) {
    int journal[2];
    ASSERT_TRUE(FullPipe(journal));
    LoggerProcess p(suite.Root(), {"-debug", "8"}, "", {}, 0, journal[1]);
    close(journal[1]);
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 20s));
    StartLogging(logDir, "stalled.dax");
    for (uint32_t s = 0; s < 200; ++s)
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 100)));
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(logDir + "/stalled.dax").size() == 200u * 100u; }, 10s));
    p.Signal(SIGTERM);
    int status = -1;
    const bool ended = p.WaitExit(30s, &status);
    if (!ended)
        p.Signal(SIGKILL);
    EXPECT_TRUE(ended) << "the stop waited for the journal";
    EXPECT_EQ(status, 0);
    close(journal[0]);
}

// Standard output and error a pipe whose reader went away (a terminal's pager quit, a pipeline's
// end closed): the lines are lost, but the recording goes on and the stop is clean.
TEST_F(JournalErrorsTest, AStandardErrorWhoseReaderWentAwayEndsNothing) {
    int gone[2];
    ASSERT_EQ(pipe2(gone, O_CLOEXEC), 0);
    close(gone[0]);
    LoggerProcess p(suite.Root(), {"-debug", "8"}, "", {}, 0, gone[1]);
    close(gone[1]);
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 20s));
    StartLogging(logDir, "unread.dax");
    for (uint32_t s = 0; s < 200; ++s)
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, 100)));
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(logDir + "/unread.dax").size() == 200u * 100u; }, 10s));
    EXPECT_TRUE(p.Running()) << "ended by its first line to a reader that went away";
    p.Signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(p.WaitExit(30s, &status));
    EXPECT_EQ(status, 0);
}

// The lines of text that contain part.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

// A database that refuses the logger's system messages is told in the journal with the driver's
// reason, the failed statement on a line of its own at the same priority.
TEST_F(JournalErrorsTest, ARefusedSystemMessageIsAnErrorWithTheDriversReason) {
    ASSERT_TRUE(suite.Sql("DROP TABLE arrivedMessages"));
    LoggerProcess p(suite.Root(), {"-noconsole"}, "", {{"JOURNAL_STREAM", ""}});
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 20s))
        << p.Stderr();
    // A start that cannot open its file raises a system message.
    const std::string blocker = suite.Root() + "/not-a-directory";
    std::ofstream(blocker) << "x";
    StartLogging(blocker + "/dax", "a.dax");
    ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(0, 100)));
    // The statement's line has the error's priority, not the journal's default.
    EXPECT_TRUE(WaitUntil(
        [&] { return p.Stderr().find(": INSERT INTO arrivedMessages(") != std::string::npos; },
        10s))
        << p.Stderr();
    const std::string err = p.Stderr();
    std::string lower = err;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower); // PostgreSQL folds case
    const std::vector<std::string> failed = LinesWith(lower, "a statement failed");
    EXPECT_EQ(std::count_if(failed.begin(), failed.end(),
                            [](const std::string& line) {
                                return line.rfind("<3>error: database ", 0) == 0 &&
                                       line.find("arrivedmessages") != std::string::npos;
                            }),
              1)
        << "once, with the driver's reason\n"
        << err;
    for (const std::string& line : LinesWith(err, ": INSERT INTO arrivedMessages("))
        EXPECT_EQ(line.rfind("<3>Database ", 0), 0u) << err;
    Quit(p);
}

// An ordinary move-aside and a clean stop, as the journal gets them: a notice with paths a shell
// takes, no error, and a run without losses at info priority.
TEST_F(JournalErrorsTest, OrdinaryEventsReachTheJournalBelowWarningWithNativePaths) {
    LoggerProcess p(suite.Root(), {"-noconsole"}, "", {{"JOURNAL_STREAM", ""}});
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 20s))
        << p.Stderr();
    for (int start = 0; start < 2; ++start) { // the second start finds the first one's file
        StartLogging(logDir, "fixed.dax");
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(start, 100)));
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto files = ListFiles(logDir);
                // The file; at the second start also the first one moved aside.
                return std::count(files.begin(), files.end(), "fixed.dax") == 1 &&
                       std::count_if(files.begin(), files.end(), [](const std::string& f) {
                           return f.size() > 4 && f.compare(f.size() - 4, 4, ".dax") == 0;
                       }) == 1 + start;
            },
            10s))
            << ::testing::PrintToString(ListFiles(logDir)) << p.Stderr();
        Command("$VTORM,181,\n\r");
    }
    ASSERT_TRUE(p.WaitForStderr("Moved existing datagram log file", 10s)) << p.Stderr();
    Quit(p);

    const std::string err = p.Stderr();
    const auto moved = LinesWith(err, "Moved existing datagram log file");
    ASSERT_EQ(moved.size(), 1u) << err;
    EXPECT_EQ(moved[0].rfind("<5>DAXLOGGER: Moved existing datagram log file " + logDir +
                                 "/fixed.dax aside to " + logDir + "/fixed",
                             0),
              0u)
        << moved[0];
    EXPECT_EQ(err.find("File exists"), std::string::npos) << err;
    EXPECT_EQ(err.find("<3>"), std::string::npos) << err;
    EXPECT_EQ(err.find('\\'), std::string::npos) << err;
    EXPECT_EQ(LinesWith(err, "DAX datagrams lost in this run"),
              std::vector<std::string>{
                  "<6>DAXLOGGER: DAX datagrams lost in this run: kernel 0, queue 0, write 0."})
        << err;
}

// A start that cannot open its file is told, with the system's reason and message 1450, at each
// start, whatever went before; the datagrams it lost are counted with their reason as soon as
// logging stops for it, and message 1459 is raised then, not when the process ends.
TEST_F(JournalErrorsTest, EachFailedStartIsToldWithItsReasonAndItsLossesAtTheStop) {
    LoggerProcess p(suite.Root(), {"-noconsole"}, "", {{"JOURNAL_STREAM", ""}});
    ASSERT_TRUE(
        WaitUntil([&] { return UdpPortBound(kCommandPort) && UdpPortBound(dataPort); }, 20s))
        << p.Stderr();
    const std::string blocker = suite.Root() + "/not-a-directory";
    std::ofstream(blocker) << "x";
    const std::string taken = logDir + "/taken.dax"; // a directory where the file should be
    ASSERT_EQ(std::system(("mkdir -p '" + taken + "'").c_str()), 0);
    const struct {
        std::string dir, pattern, reason;
        std::size_t times; // the lines of this fault on standard error by now
    } starts[] = {
        {blocker + "/dax", "a.dax", "Not a directory", 1},
        {logDir, "taken.dax", "not a regular file", 1},
        {blocker + "/dax", "a.dax", "Not a directory", 2}, // the first fault again
    };
    int started = 0;
    for (const auto& start : starts) {
        ++started;
        StartLogging(start.dir, start.pattern);
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(started, 100)));
        // The suite's text as it stands, the reason on a line of its own at the same priority.
        const std::string told =
            "<3>DAXLOGGER: ERROR: Not able to open .dax log file: " + start.dir + "/" +
            start.pattern + "\n<3>DAXLOGGER: " + start.reason + "\n";
        ASSERT_TRUE(WaitUntil([&] { return Count(p.Stderr(), told) == start.times; }, 10s))
            << told << "\n"
            << p.Stderr();
        EXPECT_TRUE(WaitUntil([&] { return Rows(1450) == started; }, 10s)) << Rows(1450);
        Command("$VTORM,181,\n\r");
        // The loss is told when the failure stops logging, before any input check, with the
        // reason.
        const std::string lost = "<4>DAXLOGGER: WARNING: DAX datagrams lost since last report: "
                                 "kernel 0, queue 0, write 1 (no file open: " +
                                 start.reason + ").";
        EXPECT_TRUE(WaitUntil([&] { return Count(p.Stderr(), lost) == start.times; }, 10s))
            << lost << "\n"
            << p.Stderr();
        // Raised at once (a repeat of the same counts within the database's duplicate window
        // of 10 s is kept out by the message table itself).
        if (started == 1) {
            EXPECT_TRUE(WaitUntil([&] { return Rows(1459) == 1; }, 10s)) << Rows(1459);
        }
    }
    Quit(p);
    const std::string err = p.Stderr();
    for (const std::string& line : LinesWith(err, "ERROR: Not able to open .dax log file"))
        EXPECT_EQ(line.rfind("<3>", 0), 0u) << line;
    EXPECT_NE(err.find("<4>DAXLOGGER: DAX datagrams lost in this run: kernel 0, queue 0, write 3."),
              std::string::npos)
        << err;
}

} // namespace
