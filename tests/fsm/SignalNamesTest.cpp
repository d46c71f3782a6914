/*
 * Checks how signal ids become names and how a timer entry is copied into a signal. A lookup
 * returns the name of the first table row with that id, or else the id as decimal text. The table
 * starts with three fixed rows, keeps its VTORM rows in one ascending block and ends at a zero id.
 * A copy gets its own buffer only when the entry's length is nonzero.
 */
#include "fsm/SignalNames.h"
#include "fsm/ORMSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wraps the lookup with a local buffer larger than any name, so each case compares a plain string.
std::string Name(int32_t id) {
    char out[112];
    return SignalName(gSignalNames, id, out);
}

TEST(SignalName, LooksUpTheFirstRowOrPrintsTheId) {
    const struct {
        int32_t id;
        const char* name;
    } cases[] = {
        {51000, "VTORM_1000"}, // a later row shares the id
        {50006, "VTORM_6 "},   // 0 to 9 keep their trailing blank
        {50000, "VTORM_0 "},
        {50010, "VTORM_10"},
        {50031, "VTORM_31"},
        {50888, "VTORM_888"},
        {12345, "12345"},
        {-2, "_TIMEOUT"},
        {-1, "_TIMEHANDL"},
        {-99, "_UNKNOWN"},
        {0, "0"}, // the terminator is never a name
        {-7, "-7"},
        {52017, "SNX_POSITION"},
        {56103, "WAIT_DATA_TIMEOUT"},
        {60042, "INPUT_FREQ_REPORT"},
        {60000, "INITIALIZE"},
        {60009, "DEBUG ENABLE"},
        {60012, "TIMER 1"},
        {60040, "USER 24"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Name(c.id), c.name) << c.id;
}

TEST(SignalName, TableLayout) {
    std::vector<SSignalName> rows;
    // Collects the rows up to the terminator whose id is 0, leaving it out, so rows.size() then
    // indexes the terminator itself.
    for (const SSignalName* row = gSignalNames; row->id != 0; ++row)
        rows.push_back(*row);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, 50031);
    EXPECT_EQ(rows[1].id, 50043);
    EXPECT_EQ(rows[2].id, 50080);
    EXPECT_STREQ(gSignalNames[rows.size()].name, "END_OF_TABLE");

    // The sentence rows after the first three: one ascending block, 888 right after 952.
    std::vector<int> block;
    for (std::size_t i = 3; i < rows.size(); ++i) {
        const int n = rows[i].id - 50000;
        if (n >= 0 && n <= 1000 && std::strncmp(rows[i].name, "VTORM_", 6) == 0)
            block.push_back(n);
    }
    std::vector<int> expected;
    // Ids 31, 43 and 80 are left out because they are the first three rows, checked above;
    // range(0, 90), for example, adds 91 minus 3, that is 88 numbers.
    auto range = [&](int a, int b) {
        for (int n = a; n <= b; ++n)
            if (n != 31 && n != 43 && n != 80)
                expected.push_back(n);
    };
    range(0, 90), range(93, 98), range(100, 106), range(120, 124), range(130, 136);
    range(140, 140), range(150, 152), range(155, 157), range(160, 163), range(170, 183);
    range(201, 207), range(301, 311), range(350, 358), range(400, 401), range(403, 404);
    range(412, 422), range(450, 466), range(470, 475), range(491, 495), range(499, 510);
    range(614, 616), range(700, 707), range(750, 758), range(762, 762), range(900, 901);
    range(950, 952), range(888, 888), range(999, 1000);
    EXPECT_EQ(block, expected);

    // Callers provide 27 characters for a name.
    std::size_t longest = 0;
    for (const SSignalName& row : rows)
        longest = std::max(longest, std::strlen(row.name));
    // 26 characters plus the terminating null fill those 27.
    EXPECT_EQ(longest, 26u);
}

TEST(ORMSignal, CopyFromTimerEntry) {
    unsigned char bytes[] = {'a', 'b', 'c'};
    CFsmTimeSignal empty(56101, 100, bytes, 0);
    CORMSignal none(empty);
    EXPECT_EQ(none.GetSignalId(), 56101);
    EXPECT_EQ(none.m_data, nullptr); // no buffer although the entry points at one
    EXPECT_EQ(none.m_dataLength, 0);

    CFsmTimeSignal full(56103, 0, bytes, 3);
    // The entry names itself as sender, a pointer the copy must carry unchanged.
    full.SetSender(&full);
    CORMSignal copy(full);
    ASSERT_NE(copy.m_data, nullptr);
    EXPECT_NE(copy.m_data, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.m_data), 3), "abc");
    EXPECT_EQ(copy.GetSender(), &full);
    // Releases the copy's buffer, which the check above shows is distinct from bytes.
    copy.FreeData();
}

} // namespace
