// The provisioning script from an empty root, seen through the ODBC command-line client.
#include "TestDatabase.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Standard output alone: standard error stays the test's.
testsupport::SRun Shell(const std::string& command) {
    return testsupport::Shell(command, false);
}

class ProvisionTest : public ::testing::Test {
  protected:
    // mkdtemp gives each test its own parent directory. Root is left uncreated so the script has
    // to build the whole tree from nothing, and data is where the later checks expect the
    // database, translate.bin and the logging configuration.
    void SetUp() override {
        char dir[] = "/tmp/dax-provision.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        parent = dir;
        root = parent + "/root"; // does not exist yet
        data = root + "/c/ProgramData/Varnholt Maritime/vorm";
    }
    // Removes the parent rather than the root, so the directory mkdtemp made goes as well.
    void TearDown() override {
        std::error_code ignored; // what cannot be removed is left in /tmp
        std::filesystem::remove_all(parent, ignored);
    }

    // Runs the script with any options placed before the root and discards its output; the exit
    // status is the result. The single quotes keep each path one shell word.
    int Provision(const std::string& options = "") {
        return Shell(std::string("'") + DAX_SOURCE_DIR + "/scripts/provision' " + options + " '" +
                     root + "' >/dev/null")
            .status;
    }

    // Runs SQL through isql on the provisioned data source; the comma-separated rows.
    std::string Isql(const std::string& sql) {
        // ODBCINI and ODBCSYSINI point isql at this root's configuration, so VORMDB resolves to
        // the freshly provisioned database and not to the environment's. -b runs in batch mode and
        // -d, separates columns with commas. 2>&1 puts driver errors into the compared text. The
        // SQL must contain no single quote, as it sits inside the echo's quotes.
        return Shell("echo '" + sql + "' | env ODBCINI='" + root + "/etc/odbc.ini' ODBCSYSINI='" +
                     root + "/etc' isql VORMDB -b -d, 2>&1")
            .text;
    }

    std::string parent;
    std::string root;
    std::string data;
};

TEST_F(ProvisionTest, LaysOutTheSuiteAndServesVormdb) {
    ASSERT_EQ(Provision(), 0);
    for (const std::string& dir : {root + "/c/temp", root + "/c/ormdata/common/dax", data})
        EXPECT_EQ(Shell("test -d '" + dir + "'").status, 0) << dir;
    // translate.bin must be a byte-for-byte copy of the one in the source tree.
    EXPECT_EQ(dbtest::ReadFile(data + "/translate.bin"),
              dbtest::ReadFile(std::string(DAX_SOURCE_DIR) + "/db/translate.bin"));
    // The data source must name vorm.db by its absolute path under this root.
    EXPECT_NE(dbtest::ReadFile(root + "/etc/odbc.ini").find("Database = " + data + "/vorm.db"),
              std::string::npos);
    const std::string logging = dbtest::ReadFile(data + "/log4cplus_configureGeneric.ini");
    EXPECT_NE(logging.find("File=" + root + "/c/temp/DAXLogger.log"), std::string::npos);

    // Each message number is seeded in languages 1 and 3, with type and typeLogging pairs of
    // either 2,4 or 3,5.
    EXPECT_EQ(Isql("SELECT number, lang, type, typeLogging FROM messages ORDER BY number, lang"),
              "1450,1,2,4\n1450,3,2,4\n1453,1,2,4\n1453,3,2,4\n1455,1,3,5\n1455,3,3,5\n"
              "1457,1,2,4\n1457,3,2,4\n1459,1,3,5\n1459,3,3,5\n1461,1,3,5\n1461,3,3,5\n"
              "1463,1,3,5\n1463,3,3,5\n1465,1,3,5\n1465,3,3,5\n");
    // Integer-valued tokens only; token_value reaches its value through value_id.
    EXPECT_EQ(Isql("SELECT t.token, i.value FROM token_value t, integer_values i WHERE "
                   "t.value_id = i.id ORDER BY t.token"),
              "DAX_DATAPORT,3041\nMAIN_W_LOGGING_STATUS_ON_OFF,0\n"
              "RUNT_PARAM_DAX_ALIGN_TO_CLOCK,0\nRUNT_PARAM_DAX_CHECKSUM,1\n"
              "RUNT_PARAM_DAX_EXPECTED_RATE,0\n"
              "RUNT_PARAM_DAX_INTERVAL_TIME,30\nRUNT_PARAM_DAX_MAX_WAIT_TIME,20\n"
              "RUNT_PARAM_DAX_MIN_FREE_MB,1024\nRUNT_PARAM_DAX_QUEUE_LIMIT_MB,256\n"
              "RUNT_PARAM_DAX_RATE_PERCENT,80\nRUNT_PARAM_DAX_RESUME,1\n"
              "RUNT_PARAM_DAX_SYNC_PERIOD,1\n");
    EXPECT_EQ(Isql("SELECT t.token, v.value FROM token_value t, varchar_values v WHERE "
                   "t.value_id = v.id ORDER BY t.token"),
              "DAX_CORR_DIR,C:\\ormdata\\common\\dax\n"
              "DAX_FILE,DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax\n");
    EXPECT_EQ(Isql("SELECT u.name, p.logging_selected, p.dir_value, p.line_interval_value FROM "
                   "users u, daduvavu_param p WHERE u.id = p.id"),
              "VT user,0,C:\\ormdata\\common\\dax,30\n");
    EXPECT_EQ(Isql("SELECT count(*) FROM arrivedMessages"), "0\n");
}

// A second plain run keeps the inserted row, and only --force starts over with an empty table.
TEST_F(ProvisionTest, KeepsAnExistingDatabaseUnlessForced) {
    ASSERT_EQ(Provision(), 0);
    Isql("INSERT INTO arrivedMessages VALUES (20240611, 5, 1450)");
    ASSERT_EQ(Provision(), 0);
    EXPECT_EQ(Isql("SELECT count(*) FROM arrivedMessages"), "1\n");
    ASSERT_EQ(Provision("--force"), 0);
    EXPECT_EQ(Isql("SELECT count(*) FROM arrivedMessages"), "0\n");
}

// A database provisioned by an older version: tokens, descriptions and messages missing, a
// value changed by the station, a token of the suite's own on a seeded token's id, a table
// missing. Provisioning adds what the seed has, keeps every value there, and adds nothing more
// a second time.
TEST_F(ProvisionTest, AddsWhatAnOlderDatabaseLacksAndKeepsItsValues) {
    ASSERT_EQ(Provision(), 0);
    // sqlite3 is used directly here; -bail stops at the first failing statement, and its output
    // separates columns with '|'.
    const std::string db = data + "/vorm.db";
    auto sql = [&](const std::string& statements) {
        return Shell("sqlite3 -bail '" + db + "' \"" + statements + "\"").text;
    };
    // Every token with its value and language-3 description, and every message, as seeded.
    const std::string tokens =
        "SELECT t.token, coalesce(i.value, v.value, f.value), d.description FROM token_value t "
        "LEFT JOIN integer_values i ON i.id = t.value_id LEFT JOIN varchar_values v ON "
        "v.id = t.value_id LEFT JOIN float_values f ON f.id = t.value_id LEFT JOIN "
        "descriptions_language dl ON dl.id = t.description_id AND dl.language = 3 LEFT JOIN "
        "descriptions d ON d.id = dl.description_id ORDER BY t.token;";
    const std::string messages = "SELECT number, lang, mess, type, typeLogging FROM messages "
                                 "ORDER BY number, lang;";
    // Snapshots of the seeded state, taken before any damage, are what the repaired database is
    // compared with.
    const std::string seededTokens = sql(tokens);
    const std::string seededMessages = sql(messages);
    // Guards that the token to be dropped is really seeded, or the later count check would prove
    // nothing.
    ASSERT_NE(seededTokens.find("RUNT_PARAM_DAX_CHECKSUM|1|"), std::string::npos) << seededTokens;

    // token_value is deleted last because every earlier subquery finds its ids through it. Once
    // that row is gone, the other deletes would match nothing.
    const std::string dropToken = // a token with its value and description
        "DELETE FROM descriptions WHERE id IN (SELECT description_id FROM descriptions_language "
        "WHERE id IN (SELECT description_id FROM token_value WHERE token = 'T'));"
        "DELETE FROM descriptions_language WHERE id IN (SELECT description_id FROM token_value "
        "WHERE token = 'T');"
        "DELETE FROM integer_values WHERE id IN (SELECT value_id FROM token_value WHERE "
        "token = 'T');"
        "DELETE FROM varchar_values WHERE id IN (SELECT value_id FROM token_value WHERE "
        "token = 'T');"
        "DELETE FROM token_value WHERE token = 'T';";
    auto drop = [&](const std::string& token) {
        std::string statements = dropToken;
        // Swaps every "'T'" for the quoted token, so "token = 'T'" becomes "token = 'DAX_FILE'".
        // The loop ends because the inserted text never holds "'T'".
        for (std::size_t at; (at = statements.find("'T'")) != std::string::npos;)
            statements.replace(at, 3, "'" + token + "'");
        return statements;
    };
    // SUITE_OWN takes the id one past the largest left after the drops. Re-adding the checksum
    // token must then pick another id, which the distinct-count check below confirms.
    sql(drop("RUNT_PARAM_DAX_CHECKSUM") + drop("DAX_FILE") + drop("RUNT_PARAM_DAX_MIN_FREE_MB") +
        // The suite's own token where the seed puts RUNT_PARAM_DAX_CHECKSUM's value and text.
        "INSERT INTO token_value SELECT max(value_id) + 1, 'SUITE_OWN', max(value_id) + 1 FROM "
        "token_value;"
        "INSERT INTO integer_values SELECT max(value_id), 7 FROM token_value;"
        "INSERT INTO descriptions_language SELECT max(value_id), 3, 113 FROM token_value;"
        "INSERT INTO descriptions VALUES (113, 'the suite''s own');"
        // A value the station changed, a description and a message text gone.
        "UPDATE integer_values SET value = 15 WHERE id = (SELECT value_id FROM token_value WHERE "
        "token = 'RUNT_PARAM_DAX_INTERVAL_TIME');"
        "DELETE FROM descriptions WHERE id = (SELECT description_id FROM descriptions_language "
        "WHERE id = (SELECT description_id FROM token_value WHERE token = 'DAX_DATAPORT'));"
        "DELETE FROM messages WHERE number = 1461 OR (number = 1450 AND lang = 3);"
        "UPDATE messages SET mess = NULL WHERE number = 1455 AND lang = 1;"
        "DROP TABLE orm_version;");
    // Confirms the drop took effect before provisioning runs again.
    ASSERT_EQ(sql("SELECT count(*) FROM token_value WHERE token = 'RUNT_PARAM_DAX_CHECKSUM';"),
              "0\n");

    const testsupport::SRun provision =
        Shell("'" + std::string(DAX_SOURCE_DIR) + "/scripts/provision' '" + root + "'");
    const std::string& said = provision.text;
    ASSERT_EQ(provision.status, 0) << said;
    // The three tokens match the three drop calls above.
    EXPECT_NE(said.find("lacked 3 tokens and 3 message texts"), std::string::npos) << said;

    // Expected afterwards: every seeded token back with its value and description, including
    // DAX_DATAPORT's deleted text. The station's interval of 15 is kept rather than reset to 30,
    // and SUITE_OWN is kept.
    std::string expected = seededTokens;
    const std::string interval = "RUNT_PARAM_DAX_INTERVAL_TIME|30|";
    expected.replace(expected.find(interval), interval.size(), "RUNT_PARAM_DAX_INTERVAL_TIME|15|");
    const std::string own = "SUITE_OWN|7|the suite's own\n";
    // Tokens are sorted by name, so SUITE_OWN falls after the line of the last RUNT_PARAM_ token,
    // at the end.
    expected.insert(expected.find("\n", expected.rfind("RUNT_PARAM_")) + 1, own);
    EXPECT_EQ(sql(tokens), expected);
    // Deleted and NULLed message texts come back exactly as seeded.
    EXPECT_EQ(sql(messages), seededMessages);
    // The dropped version table is recreated with its seeded name.
    EXPECT_EQ(sql("SELECT current_versionname FROM orm_version;"), "VORM suite database 1\n");
    // Ids stay unique: the added token did not take the suite's own.
    EXPECT_EQ(sql("SELECT count(DISTINCT value_id) = count(*) FROM token_value;"), "1\n");

    // Nothing more to add, and the logger's data source reads the added rows.
    const auto again =
        Shell("'" + std::string(DAX_SOURCE_DIR) + "/scripts/provision' '" + root + "'");
    // A run with nothing missing reports nothing and changes nothing.
    EXPECT_EQ(again.text.find("lacked"), std::string::npos) << again.text;
    EXPECT_EQ(sql(tokens), expected);
    // The logger's own data source, not only sqlite3, must see a restored text.
    EXPECT_EQ(Isql("SELECT mess FROM messages WHERE number = 1461 AND lang = 1"),
              "Free space for DAX log files: %d MiB, %s\n");
}

} // namespace
