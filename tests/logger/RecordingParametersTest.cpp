// The parameters a resume carries into its start sentence.
#include "logger/RecordingParameters.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(RecordingParametersTest, AStartFieldGivesTheValueBackOrLeavesItToTheToken) {
    struct {
        const char* value;
        const char* token;
        bool fits;
        const char* field;
    } cases[] = {
        {"/data/line", "/data/other", true, "/data/line"}, // plain: the value itself
        {"/data/line", "/data/line", true, "/data/line"},
        {"/data/a,b", "/data/a,b", true, ""},     // a comma the token gives
        {"/data/a,b", "/data/other", false, ""},  // a comma nothing gives
        {"/data/a\nb", "/data/a\nb", true, ""},   // a line end the token gives
        {"/data/a\rb", "/data/other", false, ""}, // a carriage return nothing gives
        {"", "/data/line", true, ""},
    };
    for (const auto& c : cases) {
        std::string field = "left over";
        EXPECT_EQ(StartField(c.value, c.token, field), c.fits) << c.value;
        EXPECT_EQ(field, c.field) << c.value;
    }
}

TEST(RecordingParametersTest, TheNoteKeepsWhatTheStartSet) {
    SRecordingParameters p{"/data/a,b", "L_TOKH_.dax", 30, 3041, 1700000000};
    SRecordingParameters back;
    ASSERT_TRUE(FromNoteRecords(ToNoteRecords(p), back));
    EXPECT_EQ(back.directory, p.directory);
    EXPECT_EQ(back.pattern, p.pattern);
    EXPECT_EQ(back.intervalMinutes, 30);
    EXPECT_EQ(back.dataPort, 3041);
    EXPECT_EQ(back.since, 1700000000);
    EXPECT_FALSE(FromNoteRecords({{"pattern", "x.dax"}}, back)) << "no directory, no recording";
}

// A hand-edited or damaged note is read as a start sentence is: an interval as field 5 (held to
// 32 bits, never wrapped round into a negative), a port only within the data port's range.
TEST(RecordingParametersTest, HostileNoteValuesAreReadAsAStartReadsThem) {
    struct {
        const char* interval;
        int32_t minutes;
        const char* port;
        int32_t dataPort;
    } cases[] = {
        {"30", 30, "3041", 3041},
        {"999999999999", INT32_MAX, "70000", 0},
        {"-999999999999", INT32_MIN, "0", 0},
        {"4294967326", INT32_MAX, "-3041", 0}, // 2^32 + 30 would wrap round to 30
        {" 15 minutes", 15, "65535", 65535},
        {"soon", 0, "port", 0},
    };
    for (const auto& c : cases) {
        SRecordingParameters back;
        ASSERT_TRUE(FromNoteRecords(
            {{"directory", "/data"}, {"interval", c.interval}, {"port", c.port}}, back));
        EXPECT_EQ(back.intervalMinutes, c.minutes) << c.interval;
        EXPECT_EQ(back.intervalMinutes, IntervalField(c.interval)) << "as field 5 reads it";
        EXPECT_EQ(back.dataPort, c.dataPort) << c.port;
    }
}

} // namespace
