#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "tests/logtrace/StderrCapture.h"
#include "tests/logtrace/TraceCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogTrace, LogsOneDebugEventPerAppend) {
    TraceCapture capture;
    LogTrace trace;
    trace.Append("DATABASE INFO: ver. %i, proc. %s\n", 7, "DAXLOGGER");
    trace.Append("%s", "\n\n*F: DAXLOGGER    with 100% and %s%n inside");
    const auto events = capture.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "DATABASE INFO: ver. 7, proc. DAXLOGGER\n");
    EXPECT_EQ(events[0].level, log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_EQ(events[0].file, "Libs\\LogTrace\\src\\LogTrace\\LogTrace");
    EXPECT_EQ(events[0].line, 411);
    EXPECT_EQ(events[0].function, "LogTrace::Append");
    EXPECT_EQ(events[1].message, "\n\n*F: DAXLOGGER    with 100% and %s%n inside");
}

TEST(LogTrace, OverlongTextIsCut) {
    TraceCapture capture;
    LogTrace trace;
    const std::string text(40000, 'y');
    trace.Append("%s", text.c_str());
    const auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], text.substr(0, 29999));
}

TEST(LogTrace, EchoToStandardError) {
    TraceCapture capture;
    LogTrace trace;
    StderrCapture err;
    trace.Append("silent %d", 1); // echo is off after construction
    trace.SetConsoleEcho(true);
    trace.Append("echo %d", 2);
    TraceCapture::Logger().setLogLevel(log4cplus::INFO_LOG_LEVEL); // logger disabled
    trace.Append("still echoed %s", "3");
    trace.SetConsoleEcho(false);
    trace.Append("silent %d", 4);
    err.Restore();
    EXPECT_EQ(err.Text(), "echo 2\nstill echoed 3\n");
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"silent 1", "echo 2"}));
}

TEST(LogTrace, LinesOfThreadsNeverInterleave) {
    TraceCapture capture;
    LogTrace trace;
    trace.SetConsoleEcho(true);
    StderrCapture err;
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&trace, t] {
            const std::string body(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                trace.Append("%d:%04d:%s", t, i, body.c_str());
        });
    for (auto& thread : threads)
        thread.join();
    err.Restore();

    std::istringstream lines(err.Text());
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.size(), 2u + 5u + 300u) << line.substr(0, 40);
        const int t = line[0] - '0';
        EXPECT_EQ(line.substr(7), std::string(300, static_cast<char>('a' + t)));
        seen.insert(line.substr(0, 6));
    }
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
    EXPECT_EQ(capture.Messages().size(), std::size_t(kThreads * kLines));
}

} // namespace
