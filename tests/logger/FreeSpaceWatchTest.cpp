#include "logger/FreeSpaceWatch.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Report = CFreeSpaceWatch::EReport;
constexpr uint64_t kMiB = 1 << 20;

TEST(FreeSpaceWatch, EstimatesTheHoursLeftFromWhatWasWritten) {
    struct Case {
        uint64_t freeBytes;
        uint64_t written;
        double seconds;
        const char* clause;
    } cases[] = {
        // Below an hour in minutes, below a minute in seconds, never "0.0 h".
        {720 * kMiB, 20 * kMiB, 20, "about 12 min at the present rate"}, // 1 MiB/s
        {3600 * kMiB, 20 * kMiB, 20, "about 1.0 h at the present rate"},
        {180 * kMiB, 20 * kMiB, 20, "about 3 min at the present rate"},
        {30 * kMiB, 20 * kMiB, 20, "about 30 s at the present rate"},
        {900 * kMiB, 20 * kMiB, 200, "about 2.5 h at the present rate"}, // 0.1 MiB/s
        {1000 * kMiB, 3600 * 1000, 3600, "about 291.3 h at the present rate"},
        {10 * kMiB, 0, 20, "nothing written since the last check"},
        {10 * kMiB, 5, 0, "nothing written since the last check"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EstimateClause(HoursUntilFull(c.freeBytes, c.written, c.seconds)), c.clause)
            << c.freeBytes << " free, " << c.written << " in " << c.seconds << " s";
}

TEST(FreeSpaceWatch, RateIsWhatWasWrittenSinceTheLastCheck) {
    CFreeSpaceWatch watch;
    watch.SetFloorMiB(1024);
    const auto t0 = CFreeSpaceWatch::Clock::time_point{};
    watch.Restart(t0, 5000 * kMiB); // bytes written before logging started do not count
    EXPECT_EQ(watch.Check(t0 + 20s, 720 * kMiB, 5020 * kMiB), Report::Low);
    EXPECT_EQ(watch.FreeMiB(), 720u);
    EXPECT_DOUBLE_EQ(watch.Hours(), 720.0 / 3600);
    watch.Check(t0 + 40s, 700 * kMiB, 5022 * kMiB); // a tenth of the rate
    EXPECT_DOUBLE_EQ(watch.Hours(), 700.0 * 10 / 3600);
}

// Warnings while the space stays low come at most every ten minutes; the space coming back
// gives one line, and only after a warning, so a value that hovers at the floor stays quiet.
TEST(FreeSpaceWatch, WarnsAtMostEveryTenMinutesAndOnceWhenTheSpaceReturns) {
    CFreeSpaceWatch watch;
    watch.SetFloorMiB(100);
    const auto t0 = CFreeSpaceWatch::Clock::time_point{} + 1h;
    watch.Restart(t0, 0);
    struct Step {
        std::chrono::seconds at;
        uint64_t freeMiB;
        Report expected;
    } steps[] = {
        {20s, 500, Report::None},       {40s, 99, Report::Low},    {60s, 98, Report::None},
        {599s, 90, Report::None},       {640s, 90, Report::Low},  // ten minutes after the first
                                                                  // warning
        {660s, 100, Report::Recovered},                           // at the floor counts as enough
        {680s, 150, Report::None},      {700s, 50, Report::None}, // low again within ten minutes of
                                                                  // the last warning
        {720s, 150, Report::None}, // no warning, so no all-clear either
        {1240s, 50, Report::Low},       {1260s, 40, Report::None},
    };
    for (const Step& s : steps)
        EXPECT_EQ(watch.Check(t0 + s.at, s.freeMiB * kMiB, 0), s.expected) << "at " << s.at.count();
}

TEST(FreeSpaceWatch, FloorZeroIsOff) {
    CFreeSpaceWatch watch;
    watch.SetFloorMiB(0);
    EXPECT_FALSE(watch.Enabled());
    EXPECT_EQ(watch.Check(CFreeSpaceWatch::Clock::time_point{}, 0, 0), Report::None);
    watch.SetFloorMiB(-5);
    EXPECT_FALSE(watch.Enabled());
}

} // namespace
