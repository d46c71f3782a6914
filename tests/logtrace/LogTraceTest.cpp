/*
 * These tests drive LogTrace::Append while TraceCapture records every event that reaches the
 * "LogTrace" logger and StderrCapture redirects standard error into a file. They check formatting,
 * the location fields, the length cut, console echo, and that lines from several threads never
 * interleave. The last test holds both writers to show that Append never blocks. Captures are
 * built before the appends they watch. Their readers flush LogTrace and standard error first, so a
 * check sees everything appended before it.
 */
#include "Libs/LogTrace/src/LogTrace/LogTrace.h"
#include "tests/logtrace/StderrCapture.h"
#include "tests/logtrace/TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls every 10 ms. It tests the condition before the deadline, so a condition that already holds
// returns true even with a zero timeout; false means the deadline passed first.
bool WaitUntilTrue(const std::function<bool()>& holds, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(LogTrace, LogsOneDebugEventPerAppend) {
    TraceCapture capture;
    LogTrace trace;
    trace.Append("DATABASE INFO: ver. %i, proc. %s\n", 7, "DAXLOGGER");
    // The text goes in as a %s argument, so its own "%" and "%n" are kept literally and not
    // interpreted.
    trace.Append("%s", "\n\n*F: DAXLOGGER    with 100% and %s%n inside");
    const auto events = capture.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "DATABASE INFO: ver. 7, proc. DAXLOGGER\n");
    EXPECT_EQ(events[0].level, log4cplus::DEBUG_LOG_LEVEL);
    // The location is the one set inside LogTrace (its file, line and function), not this test's,
    // so these literals must follow any change there.
    EXPECT_EQ(events[0].file, "Libs\\LogTrace\\src\\LogTrace\\LogTrace");
    EXPECT_EQ(events[0].line, 411);
    EXPECT_EQ(events[0].function, "LogTrace::Append");
    EXPECT_EQ(events[1].message, "\n\n*F: DAXLOGGER    with 100% and %s%n inside");
}

TEST(LogTrace, OverlongTextIsCut) {
    TraceCapture capture;
    LogTrace trace;
    // 40000 characters in, 29999 kept: the cut keeps a prefix.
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
    // Echo starts off, so this reaches only the logger.
    trace.Append("silent %d", 1); // echo is off after construction
    trace.SetConsoleEcho(true);
    trace.Append("echo %d", 2);
    // At INFO the logger drops DEBUG events, so "still echoed 3" and "silent 4" never reach the
    // capture, while echo still writes the first of them.
    TraceCapture::Logger().setLogLevel(log4cplus::INFO_LOG_LEVEL); // logger disabled
    trace.Append("still echoed %s", "3");
    trace.SetConsoleEcho(false);
    trace.Append("silent %d", 4);
    err.Restore();
    // The formats have no newline; the echo ends each line with one.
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
            // Each thread writes its own letter, so a line whose body mixes letters shows an
            // interleaving.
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
        // "t:" is 2 characters, "iiii:" is 5, then 300 body characters; a torn or joined line has
        // another length.
        ASSERT_EQ(line.size(), 2u + 5u + 300u) << line.substr(0, 40);
        const int t = line[0] - '0';
        EXPECT_EQ(line.substr(7), std::string(300, static_cast<char>('a' + t)));
        // "t:iiii" is unique per append, so 4 × 200 = 800 distinct keys means no line was lost or
        // merged.
        seen.insert(line.substr(0, 6));
    }
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
    EXPECT_EQ(capture.Messages().size(), std::size_t(kThreads * kLines));
}

} // namespace

// A trace file and a standard error that take nothing (a frozen disk, a stalled journal) never
// hold up a caller: what fits waits, in order; the rest is dropped, counted, and the count is
// traced in its place once there is room. Appends that waited for the file would never end here.
TEST(LogTrace, AStuckWriterNeverHoldsUpTheCaller) {
    TraceCapture capture;
    LogTrace trace;
    trace.SetConsoleEcho(true);
    StderrCapture err;
    // The counters are process-wide and cumulative, so only their growth during this test is
    // checked.
    const uint64_t droppedBefore = LogTrace::Dropped();
    const uint64_t stderrDroppedBefore = platform::StandardErrorDropped();
    LogTrace::HoldWriter(true);
    platform::HoldStandardError(true);

    const std::string body(1000, 'x');
    // 6000 lines of about 1006 characters each.
    constexpr int kLines = 6000; // about 6 MB: more than either buffer holds
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int i = 0; i < kLines; ++i)
            trace.Append("%05d %s", i, body.c_str());
        done = true;
    });
    // Waits instead of joining, so an Append stuck on a held writer fails the test rather than
    // hanging it.
    const bool returned = WaitUntilTrue([&] { return done.load(); }, std::chrono::seconds(30));
    // Released before the join, so a blocked caller can still finish.
    LogTrace::HoldWriter(false);
    platform::HoldStandardError(false);
    caller.join();
    ASSERT_TRUE(returned) << "Append waited for a stuck writer";
    ASSERT_TRUE(LogTrace::Flush()); // room again
    trace.Append("after the stall");
    ASSERT_TRUE(LogTrace::Flush());

    const uint64_t dropped = LogTrace::Dropped() - droppedBefore;
    EXPECT_GT(dropped, 0u);
    const auto messages = capture.Messages();
    // The lines that were kept, plus the dropped-lines warning, plus "after the stall".
    ASSERT_EQ(messages.size(), kLines - dropped + 2) << "the kept lines, the count, the last";
    for (std::size_t i = 0; i + 2 < messages.size(); ++i) // the first ones, in order
        ASSERT_EQ(messages[i].substr(0, 5), std::to_string(100000 + i).substr(1)) << i;
    EXPECT_EQ(messages[messages.size() - 2],
              "\n\tWARNING: " + std::to_string(dropped) +
                  " trace lines were dropped: the trace log did not take them in time.");
    EXPECT_EQ(messages.back(), "after the stall");

    err.Restore();
    const std::string text = err.Text();
    const uint64_t stderrDropped = platform::StandardErrorDropped() - stderrDroppedBefore;
    EXPECT_GT(stderrDropped, 0u);
    EXPECT_NE(text.find("WARNING: " + std::to_string(stderrDropped) +
                        " lines for standard error were dropped"),
              std::string::npos);
    EXPECT_EQ(text.rfind("00000 x", 0), 0u) << "the first lines are kept";
    EXPECT_NE(text.find("after the stall\n"), std::string::npos);
}
