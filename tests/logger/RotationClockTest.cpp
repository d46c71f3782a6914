#include "logger/RotationClock.h"
#include "tests/logger/CalendarTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace {

// Milliseconds since the epoch of a UTC time.
int64_t Utc(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    std::tm t = CalendarTime(year, month, day, hour, minute, second);
    return int64_t(timegm(&t)) * 1000 + ms;
}

int64_t May17(int hour, int minute, int second, int ms = 0) {
    return Utc(2024, 5, 17, hour, minute, second, ms);
}

TEST(RotationClock, NextBoundaryIsAMultipleOfTheIntervalFromUtcMidnight) {
    const int64_t nextMidnight = Utc(2024, 5, 18, 0, 0, 0);
    struct Case {
        int32_t interval;
        int64_t now;
        int64_t expected;
    } cases[] = {
        {1, May17(13, 45, 9), May17(13, 46, 0)},
        {1, May17(13, 45, 59, 999), May17(13, 46, 0)},
        {1, May17(13, 46, 0), May17(13, 47, 0)}, // on a boundary: the next one
        {1, May17(23, 59, 30), nextMidnight},
        {7, May17(0, 6, 59, 999), May17(0, 7, 0)},
        {7, May17(0, 7, 0, 1), May17(0, 14, 0)},
        {7, May17(23, 54, 59), May17(23, 55, 0)},
        {7, May17(23, 55, 0), nextMidnight}, // 1440 is not a multiple of 7: a 5-minute file
        {7, Utc(2024, 5, 18, 0, 0, 0, 500), Utc(2024, 5, 18, 0, 7, 0)},
        {30, May17(13, 29, 59, 999), May17(13, 30, 0)},
        {30, May17(13, 30, 0, 1), May17(14, 0, 0)},
        {30, May17(23, 45, 0), nextMidnight},
        {60, May17(12, 59, 59, 999), May17(13, 0, 0)},
        {60, May17(13, 0, 0), May17(14, 0, 0)},
        {60, May17(23, 0, 1), nextMidnight},
        {1440, May17(0, 0, 0), nextMidnight},
        {1440, May17(23, 59, 59, 999), nextMidnight},
        {2880, May17(13, 45, 0), nextMidnight}, // longer than a day: every midnight
        {30, Utc(2024, 12, 31, 23, 59, 59, 500), Utc(2025, 1, 1, 0, 0, 0)},
        {0, May17(13, 45, 9), May17(13, 46, 0)}, // below a minute counts as one
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextClockBoundaryMs(c.now, c.interval), c.expected)
            << "interval " << c.interval << " now " << c.now;
}

TEST(RotationClock, StartDelayRunsToTheNextBoundaryEvenWhenItIsClose) {
    EXPECT_EQ(ClockRotationDelayMs(May17(13, 45, 9), 30, 0), (14 * 60 + 51) * 1000);
    EXPECT_EQ(ClockRotationDelayMs(May17(13, 59, 59, 990), 30, 0), 10);
    EXPECT_EQ(ClockRotationDelayMs(May17(0, 0, 0), 1440, 0), 86400000);
}

// A timer driven by the fake clock fires late by varying amounts, and once early (the wall
// clock ran ahead of the monotonic ticks): every rotation still lands on the boundary due, and
// none is skipped or taken twice, across midnight with an interval that does not divide a day.
TEST(RotationClock, LateOrEarlyTicksNeverShiftLaterBoundaries) {
    const int64_t tolerance = 5000;
    const std::vector<int64_t> expected = {
        May17(23, 41, 0),          May17(23, 48, 0),          May17(23, 55, 0),
        Utc(2024, 5, 18, 0, 0, 0), Utc(2024, 5, 18, 0, 7, 0), Utc(2024, 5, 18, 0, 14, 0),
    };
    const int64_t lateness[] = {100, 2500, -800, 4000, 0, 30};
    int64_t now = May17(23, 40, 30);
    int32_t delay = ClockRotationDelayMs(now, 7, 0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        now += delay;
        EXPECT_EQ(now, expected[i]) << "rotation " << i;
        now += lateness[i];
        delay = ClockRotationDelayMs(now, 7, tolerance);
    }
}

} // namespace
