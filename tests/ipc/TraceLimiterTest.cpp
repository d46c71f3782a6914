// A flood of warnings through the limiter: what reaches the trace, and when.
#include "ipc/TraceLimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(TraceLimiter, WritesTheFirstOfACauseAtOnceAndTheRestAsOneCountPerPeriod) {
    std::vector<std::string> lines;
    CTraceLimiter limiter([&lines](const std::string& t) { lines.push_back(t); }, 1h);

    for (int i = 1; i <= 1000; ++i)
        limiter.Warn("malformed", "bad " + std::to_string(i));
    limiter.Warn("foreign", "host A");
    EXPECT_EQ(lines, (std::vector<std::string>{"bad 1", "host A"}));

    limiter.EndPeriod(); // the input check
    EXPECT_EQ(lines.back(), "bad 1000 (999 more like this since the last line)");
    EXPECT_EQ(lines.size(), 3u) << "a cause without held warnings writes nothing";

    // The flood goes on: its count line was this period's line, so the next waits its turn.
    limiter.Warn("malformed", "bad 1001");
    limiter.Warn("foreign", "host B"); // that cause was quiet: at once
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "host B");
    limiter.EndPeriod();
    EXPECT_EQ(lines.back(), "bad 1001 (1 more like this since the last line)");
    ASSERT_EQ(lines.size(), 5u);

    // A quiet period, and the next warning is written at once again.
    limiter.EndPeriod();
    limiter.EndPeriod();
    limiter.Warn("malformed", "bad 1002");
    EXPECT_EQ(lines.back(), "bad 1002");
    EXPECT_EQ(lines.size(), 6u);
}

TEST(TraceLimiter, APeriodThatNobodyEndsEndsByTheClock) {
    // While logging is off there is no input check.
    std::vector<std::string> lines;
    CTraceLimiter limiter([&lines](const std::string& t) { lines.push_back(t); }, 50ms);
    limiter.Warn("foreign", "a");
    limiter.Warn("foreign", "b");
    limiter.Warn("foreign", "c");
    ASSERT_EQ(lines.size(), 1u);
    std::this_thread::sleep_for(60ms);
    limiter.Warn("foreign", "d");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "c (2 more like this since the last line)"}));
}

} // namespace
