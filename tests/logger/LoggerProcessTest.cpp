// The real daxlogger process against a freshly provisioned suite, over real UDP and files.

#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const std::string kOn = "$VTORM,183,ON\n\r";
const std::string kOff = "$VTORM,183,OFF\n\r";

class LoggerProcessTest : public LoggerTest {
  protected:
    // Waits on stderr for a marker that depends on tracing. With "-debug" among the args, it waits
    // until "Job: JobWaitLogging" is traced. Otherwise it waits for the last option echo line "-
    // noconsole", because without a trace no Job line ever reaches stderr. The default {"-debug",
    // "31"} turns the trace on; stderr echoes it as 0x1f.
    std::unique_ptr<LoggerProcess> Start(std::vector<std::string> args = {"-debug", "31"}) {
        bool traced = false;
        for (auto& a : args)
            traced |= a == "-debug";
        return LoggerTest::Start(args, traced ? "Job: JobWaitLogging" : "- noconsole");
    }

    // Lists the entries of logDir. The tests check the count and read the files by name.
    std::vector<std::string> Files() const { return ListFiles(logDir); }
};

TEST_F(LoggerProcessTest, EchoesItsOptionsAndRunsWithoutTrace) {
    // Empty args mean no "-debug", so Start waits only for the option echo.
    auto p = Start({});
    std::string err = p->Stderr();
    const char* block = "\n------------------------------------------------------------\n"
                        "- Command Line Options (default values if not set)\n"
                        "------------------------------------------------------------\n"
                        "- Process Name              : DAXLOGGER\n"
                        "- Debug                     : 0x0\n"
                        "- Log file                  : C:/temp/DAXLogger.dat\n"
                        "- noconsole                 : 0\n"
                        "------------------------------------------------------------\n";
    // The whole block, defaults included, must appear as one contiguous run in stderr.
    EXPECT_NE(err.find(block), std::string::npos) << err;
    // With the trace off, not a single "Job:" line may be printed.
    EXPECT_EQ(err.find("Job:"), std::string::npos);
    Quit(*p);
}

TEST_F(LoggerProcessTest, HelpShowsTheDebugUsageAndAnArgumentErrorEndsWithTheUsage) {
    {
        LoggerProcess p(suite.Root(), {"-help"});
        ASSERT_TRUE(p.WaitForStderr("- noconsole", 20s)) << p.Stderr();
        std::string err = p.Stderr();
        EXPECT_NE(
            err.find("\nUsage for debug:\n\t[-name \"DAXLogger process name\" Name of the "
                     "DAXLogger process]\n\t[-debug arg               Arg sum of selected elem:"),
            std::string::npos)
            << err;
        EXPECT_NE(err.find("\n\nPlease press a key to close down program.\n"), std::string::npos);
        // The key prompt is printed before the option echo, not after it.
        EXPECT_LT(err.find("Please press a key"), err.find("- Command Line Options"));
        // Without a trace nothing shows when the command port listens: repeat 24 until it ends.
        int status = -1;
        // Each round waits up to one second for the exit and otherwise sends the sentence again.
        // After 30 rounds status stays -1 and the expectation below fails.
        for (int i = 0; i < 30 && !p.WaitExit(1s, &status); ++i)
            Command("$VTORM,24,\n\r");
        EXPECT_EQ(status, 0) << p.Stderr();
    }
    {
        // A numeric option without its value is an argument error: usage, exit 0, no logger.
        LoggerProcess p(suite.Root(), {"-debug"});
        // Starts at -1 so that a process that never reports an exit code fails the check.
        int status = -1;
        ASSERT_TRUE(p.WaitExit(20s, &status));
        EXPECT_EQ(status, 0);
        std::string err = p.Stderr();
        // The text is matched with its exact leading and trailing spaces. The exit status is 0
        // even though an argument error is reported.
        EXPECT_NE(err.find("         Error in argument: -debug option failed.  \n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("\nUsage:\n\t[-name"), std::string::npos) << err;
        // No option echo means the logger itself never started.
        EXPECT_EQ(err.find("- Command Line Options"), std::string::npos);
    }
}

TEST_F(LoggerProcessTest, NoConsoleKeepsTheTraceOffStandardErrorButInTheTraceFile) {
    // With -noconsole the trace is written to this file in the suite's scratch directory instead
    // of stderr.
    const std::string traceFile = suite.Scratch() + "/DAXLogger.log";
    // Calls the base Start directly with the "- noconsole" marker. The fixture's Start would wait
    // for a Job line on stderr, which -noconsole keeps away.
    auto p = LoggerTest::Start({"-debug", "31", "-noconsole"}, "- noconsole");
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(traceFile).find("Job: JobWaitLogging") != std::string::npos; }, 20s))
        << ReadFile(traceFile);
    Quit(*p);
    const std::string trace = ReadFile(traceFile);
    EXPECT_NE(trace.find("DATABASE INFO: ver. "), std::string::npos) << trace;
    EXPECT_NE(trace.find("DAXLogger terminates."), std::string::npos) << trace;
    const std::string err = p->Stderr();
    // The option echo still goes to stderr, now showing the flag as 1.
    EXPECT_NE(err.find("- noconsole                 : 1\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Job:"), std::string::npos) << err;
    EXPECT_EQ(err.find("DATABASE INFO"), std::string::npos) << err;
}

TEST_F(LoggerProcessTest, LogFileNameComesFromTheOptionElseFromDaxLogname) {
    const struct {
        std::vector<std::string> args;
        std::string logname; // DAX_LOGNAME, "" for unset
        std::string echoed;
    } cases[] = {
        {{}, "/var/log/vorm/dax trace.dat", "/var/log/vorm/dax trace.dat"},
        {{"-logfile", "D:/traces/mine.dat"}, "/var/log/vorm/dax trace.dat", "D:/traces/mine.dat"},
    };
    // SCOPED_TRACE labels any failure with the name expected for that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echoed);
        std::vector<std::pair<std::string, std::string>> environment;
        // An empty logname leaves DAX_LOGNAME unset. Both cases set it, and the second one shows
        // that "-logfile" wins over the environment.
        if (!c.logname.empty())
            environment.emplace_back("DAX_LOGNAME", c.logname);
        LoggerProcess p(suite.Root(), c.args, "", environment);
        ASSERT_TRUE(p.WaitForStderr("- noconsole", 20s)) << p.Stderr();
        EXPECT_NE(p.Stderr().find("- Log file                  : " + c.echoed + "\n"),
                  std::string::npos)
            << p.Stderr();
        Quit(p);
    }
}

TEST_F(LoggerProcessTest, TracesStartUpInOrderAndReportsOffTwiceWhenLoggingIsNotSelected) {
    // The listener is opened before the process starts, so no status datagram sent at start-up is
    // missed.
    UdpListener status(kStatusPort);
    ASSERT_TRUE(status.Ok());
    auto p = Start();
    std::string err = p->Stderr();
    auto init = err.find("Job: InitJob");
    auto read = err.find("Job: JobReadDB");
    auto wait = err.find("Job: JobWaitLogging");
    ASSERT_NE(init, std::string::npos) << err;
    EXPECT_LT(init, read);
    EXPECT_LT(read, wait);
    EXPECT_NE(err.find("- Debug                     : 0x1f"), std::string::npos);
    EXPECT_NE(err.find("DATABASE INFO: ver. "), std::string::npos);
    // Collects for 1.5 s. With logging not selected in the database, exactly two OFF sentences are
    // expected and nothing else.
    auto got = status.Collect(1500ms);
    EXPECT_EQ(got, (std::vector<std::string>{kOff, kOff}));
    Quit(*p);
}

TEST_F(LoggerProcessTest, StartsByItselfWhenLoggingIsSelected) {
    // Selecting logging in the provisioned database makes the logger begin by itself, so kOn
    // arrives without any command.
    ASSERT_TRUE(suite.Sql("UPDATE daduvavu_param SET logging_selected=1, dir_value='" + logDir +
                          "', line_interval_value='5'"));
    UdpListener status(kStatusPort);
    auto p = Start();
    std::string on;
    ASSERT_TRUE(status.Receive(&on, 10s));
    EXPECT_EQ(on, kOn);
    ASSERT_TRUE(p->WaitForStderr("Job: JobPrepLogging", 10s));
    // The log file is created only when the first datagram arrives.
    EXPECT_TRUE(Files().empty()) << "no file before the first datagram";
    std::string d = DaxDatagram(1, 100);
    ASSERT_TRUE(SendUdp(dataPort, d));
    ASSERT_TRUE(WaitUntil([&] { return Files().size() == 1; }, 10s));
    // The file holds the datagram bytes and nothing else, with no header and no separator.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/" + Files()[0]) == d; }, 10s));
    Quit(*p);
}

TEST_F(LoggerProcessTest, LogsExactlyTheDaxDatagramsIntoTheFileNamedByTheUtcPattern) {
    // Two cases: a Windows-style directory that suite.Native maps to a real path, and a native
    // path sent as it is.
    struct Dir {
        std::string sent;   // directory in the start sentence
        std::string native; // where the files land
    } dirs[] = {
        {"C:\\ormdata\\test", suite.Native("C:\\ormdata\\test")},
        {logDir + "/native", logDir + "/native"},
    };
    auto p = Start();
    for (const Dir& dir : dirs) {
        // Lower bound for the timestamp in the file name, taken before the start sentence is sent.
        std::time_t before = std::time(nullptr);
        Command("$VTORM,180," + dir.sent + ",DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax,30\n\r");
        ASSERT_TRUE(p->WaitForStderr("Job: JobPrepLogging", 10s));
        std::string expected;
        for (uint32_t i = 0; i < 50; ++i) {
            std::string d = DaxDatagram(i, 20 + i * 7);
            ASSERT_TRUE(SendUdp(dataPort, d));
            expected += d;
            // Datagrams with a wrong tag or too few bytes must never reach the file, so only the
            // DaxDatagram bytes are added to expected.
            ASSERT_TRUE(SendUdp(dataPort, "1234#DAT not ours")); // wrong tag: dropped
            ASSERT_TRUE(SendUdp(dataPort, "1234#DA"));           // too short: dropped
        }
        std::vector<std::string> files;
        // Waits until the size matches, then compares the content below. This avoids reading a
        // file that is still growing.
        ASSERT_TRUE(WaitUntil(
            [&] {
                files = ListFiles(dir.native);
                return files.size() == 1 &&
                       ReadFile(dir.native + "/" + files[0]).size() == expected.size();
            },
            15s))
            << p->Stderr();
        EXPECT_EQ(ReadFile(dir.native + "/" + files[0]), expected);
        // Named after the UTC time of the first datagram.
        bool matched = false;
        // Tries every second from before up to now, rendered in UTC. For example, a first datagram
        // at 13:45:09 UTC on 2024-05-17 gives DAX20240517_134509.dax. Scanning the range tolerates
        // the clock crossing a second boundary during the test.
        for (std::time_t t = before; t <= std::time(nullptr) && !matched; ++t) {
            std::tm utc{};
            gmtime_r(&t, &utc);
            char name[64];
            std::strftime(name, sizeof name, "DAX%Y%m%d_%H%M%S.dax", &utc);
            matched = files[0] == name;
        }
        EXPECT_TRUE(matched) << files[0];
        // Stops logging before the next directory is tried, and waits until JobStopLogging is
        // traced.
        Command("$VTORM,181,\n\r");
        ASSERT_TRUE(p->WaitForStderr("Job: JobStopLogging", 10s));
    }
    EXPECT_NE(p->Stderr().find("Closed datagram log file"), std::string::npos);
    Quit(*p);
    // The provisioned suite holds every token the logger asks for.
    EXPECT_EQ(p->Stderr().find("Not found"), std::string::npos) << p->Stderr();
    // An empty missingtokens.txt and no "Not found" in stderr show that no token lookup failed.
    EXPECT_EQ(ReadFile(suite.Scratch() + "/missingtokens.txt"), "");
}

TEST_F(LoggerProcessTest, MovesAnExistingFileAsideInsteadOfOverwritingIt) {
    auto p = Start();
    // The pattern has no tokens, so the second start asks for the same file name again.
    const std::string start = "$VTORM,180," + logDir + ",fixed.dax,30\n\r";
    std::string first = DaxDatagram(1, 64), second = DaxDatagram(2, 64);
    Command(start);
    ASSERT_TRUE(SendUdp(dataPort, first));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/fixed.dax") == first; }, 10s));
    Command("$VTORM,181,\n\r");
    Command(start);
    ASSERT_TRUE(SendUdp(dataPort, second));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logDir + "/fixed.dax") == second; }, 10s))
        << p->Stderr();
    auto files = Files();
    ASSERT_EQ(files.size(), 2u);
    // The moved-aside file is whichever entry is not fixed.dax.
    std::string aside = files[0] == "fixed.dax" ? files[1] : files[0];
    // Only the length is checked, because the inserted stamp is the local time of the move: an
    // underscore plus twelve digits.
    EXPECT_EQ(aside.size(), std::string("fixed_240517154510.dax").size()) << aside;
    EXPECT_EQ(ReadFile(logDir + "/" + aside), first);
    EXPECT_NE(p->Stderr().find("Renamed existing datagram log file"), std::string::npos);
    Quit(*p);
}

TEST_F(LoggerProcessTest, InterruptAndTerminationCloseTheFileAndExitWithZero) {
    // Each signal gets a fresh process and the same scenario.
    for (int signo : {SIGINT, SIGTERM}) {
        auto p = Start();
        const std::string file = logDir + "/sig" + std::to_string(signo) + ".dax";
        Command("$VTORM,180," + logDir + ",sig" + std::to_string(signo) + ".dax,30\n\r");
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(1, 64)));
        // 64 bytes is the one DaxDatagram(1, 64) sent above. It proves that the file is open and
        // written before the signal.
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(file).size() == 64u; }, 10s)) << p->Stderr();
        p->Signal(signo);
        int status = -1;
        ASSERT_TRUE(p->WaitExit(20s, &status)) << p->Stderr();
        EXPECT_EQ(status, 0);
        std::string err = p->Stderr();
        auto closed = err.find("Closed datagram log file");
        auto ends = err.find("DAXLogger terminates.");
        ASSERT_NE(closed, std::string::npos) << err;
        ASSERT_NE(ends, std::string::npos) << err;
        // The file must be closed before the termination message is printed.
        EXPECT_LT(closed, ends);
        // The cleanup message goes to stdout, not stderr.
        EXPECT_NE(p->Stdout().find(signo == SIGINT ? "Cleaning up after ctrl-C"
                                                   : "Cleaning up after termination by OP system."),
                  std::string::npos);
    }
}

TEST_F(LoggerProcessTest, HostileSentencesLeaveTheLoggerWorking) {
    auto p = Start();
    // None of these may stop the logger. The valid start sentence that follows proves it still
    // works. The "%" sequences test that format directives are taken literally.
    for (const char* s : {"$VTORM,abc\n\r", "$VTORM\n\r", "$VTORM,99999999999999\n\r", "garbage",
                          "$VTORM,180,%s%n%s%n,%d%d.dax,x\n\r", "$VTORM,181,\n\r"})
        Command(s);
    // A "%" in the directory is a plain character of the name.
    std::string dir = logDir + "/100%d";
    // "%" in both the directory and the pattern stays a plain character, so the file lands at dir
    // + "/p%s.dax".
    Command("$VTORM,180," + dir + ",p%s.dax,30\n\r");
    std::string d = DaxDatagram(7, 80);
    ASSERT_TRUE(SendUdp(dataPort, d));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir + "/p%s.dax") == d; }, 10s)) << p->Stderr();
    Quit(*p);
}

TEST_F(LoggerProcessTest, EndsWithAnErrorWhenItsPortIsTaken) {
    // Binding dataPort first makes the logger fail at start-up: a nonzero exit and the port number
    // in stderr.
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(dataPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    LoggerProcess p(suite.Root(), {});
    int status = 0;
    ASSERT_TRUE(p.WaitExit(20s, &status));
    EXPECT_NE(status, 0);
    EXPECT_NE(p.Stderr().find(std::to_string(dataPort)), std::string::npos) << p.Stderr();
    // Releases the port so the second part can start a real logger on it.
    close(blocker);

    // A second logger must not share the ports of a running one (both ask for reuse-address).
    auto first = Start({});
    // The second instance must fail with "Address already in use" even though both processes
    // request address reuse.
    LoggerProcess second(suite.Root(), {});
    ASSERT_TRUE(second.WaitExit(20s, &status));
    EXPECT_NE(status, 0);
    EXPECT_NE(second.Stderr().find("Address already in use"), std::string::npos) << second.Stderr();
    Quit(*first);
}

} // namespace
