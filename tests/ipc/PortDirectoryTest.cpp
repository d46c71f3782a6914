/*
 * Checks name-to-port lookup and the port directory's rows. Lookup must match names exactly, case
 * and spaces included, and must give 0 for anything else, empty or null names too. Each row must
 * be distinct, well formed and found again by its own name.
 */
#include "ipc/PortDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(PortDirectory, LooksNamesUpExactly) {
    const struct {
        const char* name;
        int port;
    } cases[] = {
        {"DAXLOGGER_CMD", 5094},
        {"DAXLOGGER_DATA", 3041},
        {"CCU_CMD", 4001},
        {"daxlogger_cmd", 0},
        {"DAXLOGGER_CMD ", 0},
        {" DAXLOGGER_CMD", 0},
        {"DAXLOGGER", 0},
        {"DAXLOGGER_CMDX", 0},
        {"", 0},
        {nullptr, 0},
    };
    // Each failure names its case; a null name is printed as "(null)", since streaming a null char
    // pointer is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(PortForName(c.name), c.port) << (c.name ? c.name : "(null)");
    EXPECT_EQ(StatusPort(), 4002);
}

TEST(PortDirectory, RowsAreDistinctChannelsOfTheSuite) {
    const auto& rows = PortDirectory();
    EXPECT_STREQ(rows[0].name, "CCU_CMD");
    EXPECT_STREQ(rows[7].name, "DAXLOGGER_DATA");
    EXPECT_STREQ(rows[8].name, "DAXLOGGER_CMD");
    std::set<std::string> names;
    std::set<int> ports;
    for (const SPortEntry& row : rows) {
        const std::string name = row.name;
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
                  std::string::npos)
            << name;
        // A suffix found starting at size minus its length means the name ends with it.
        EXPECT_TRUE(name.rfind("_CMD") == name.size() - 4 ||
                    name.rfind("_DATA") == name.size() - 5 ||
                    name.rfind("_CTRL") == name.size() - 5)
            << name;
        EXPECT_GE(row.port, 1111) << name;
        EXPECT_LE(row.port, 5602) << name;
        EXPECT_NE(row.port, StatusPort()) << name;
        // insert's second is false when the key is already present, so a repeated name or port
        // fails here.
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        EXPECT_TRUE(ports.insert(row.port).second) << "duplicate port of " << name;
        EXPECT_EQ(PortForName(row.name), row.port) << name;
    }
}

} // namespace
