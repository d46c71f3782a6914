// The parameters a resume carries into its start sentence.
#include "logger/RecordingParameters.h"

#include <gtest/gtest.h>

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

} // namespace
