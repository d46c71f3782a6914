// A flood of warnings through the limiter: what reaches the trace, and when.
#include "ipc/TraceLimiter.h"

#include <gtest/gtest.h>

#include <mutex>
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

// The lines as the limiter writes them, from whichever thread.
class CLines {
  public:
    TextCallback Sink() {
        return [this](const std::string& t) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(t);
        };
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The lines once there are count of them, or as they are after a generous wait.
    std::vector<std::string> WaitFor(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (Get().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return Get();
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(TraceLimiter, APeriodThatNobodyEndsEndsByTheClockWithoutAnotherWarning) {
    // While logging is off there is no input check: five warnings, then quiet.
    CLines lines;
    CTraceLimiter limiter(lines.Sink(), 50ms);
    const auto start = std::chrono::steady_clock::now();
    for (const char* text : {"a", "b", "c", "d", "e"})
        limiter.Warn("foreign", text);
    ASSERT_EQ(lines.Get(), std::vector<std::string>{"a"});
    EXPECT_EQ(lines.WaitFor(2),
              (std::vector<std::string>{"a", "e (4 more like this since the last line)"}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "not before the period ends";

    // A warning after a quiet period is written at once, not held behind an old count.
    std::this_thread::sleep_for(100ms);
    limiter.Warn("foreign", "f");
    EXPECT_EQ(lines.Get().back(), "f");
    EXPECT_EQ(lines.Get().size(), 3u);
}

TEST(TraceLimiter, HeldWarningsComeOutWhenTheLimiterEnds) {
    CLines lines;
    {
        CTraceLimiter limiter(lines.Sink(), 1h);
        for (int i = 1; i <= 6; ++i)
            limiter.Warn("malformed", "bad " + std::to_string(i));
        limiter.Warn("foreign", "host A");
        EXPECT_EQ(lines.Get().size(), 2u);
    }
    EXPECT_EQ(lines.Get(), (std::vector<std::string>{
                               "bad 1", "host A", "bad 6 (5 more like this since the last line)"}));
}

} // namespace
