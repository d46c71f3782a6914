// The database gateway against the seeded suite database, through unixODBC and the real driver.
#include "TestDatabase.h"

#include "db/DBoperations.h"
#include "db/Messages.h"
#include "tests/logtrace/StderrCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

using dbtest::Query;
using dbtest::Repeated;
using dbtest::Rows;

namespace {

// All arrival rows here are written under this date, and the duplicate cases read back only rows
// of it.
constexpr int32_t kDate = 20240611;

// SetUp resets the seeded database before each test, so tables that one test drops or fills do not
// reach the next.
class DBoperationsTest : public ::testing::Test {
  protected:
    void SetUp() override { dbtest::ResetDatabase(); }

    // A gateway logged in on VORMDB.
    std::unique_ptr<CDBoperations> Connected() {
        // EXPECT rather than ASSERT: a failed connect is recorded, but the gateway is still
        // returned to the test.
        auto db = std::make_unique<CDBoperations>("DAXTest");
        EXPECT_EQ(db->connect("VORMDB", "ormuser", "kelpie4", nullptr), 0);
        return db;
    }

    // The dump file holds one line per failed statement; an empty path reads as no failures.
    static std::string Dump(const CDBoperations& db) {
        return db.dumpPath().empty() ? "" : dbtest::ReadFile(db.dumpPath());
    }

    // Takes ownership of a malloc'd result and frees it, turning null into "<null>" so that a
    // missing text shows in the comparison.
    static std::string Text(char* malloced) {
        std::string text = malloced ? malloced : "<null>";
        std::free(malloced);
        return text;
    }
};

TEST_F(DBoperationsTest, ConnectsAndReadsVersionAndMessages) {
    auto db = Connected();
    // The direct file handle exists only where the data source is a file.
    EXPECT_EQ(db->hasSqliteHandle(), !dbtest::OnPostgreSql());

    // Preset to -7 so an output left unset would show.
    int32_t version = -7;
    char* name = nullptr;
    ASSERT_EQ(db->getVersion(&version, &name), 0);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(Text(name), "VORM suite database 1");

    EXPECT_EQ(Text(db->getMessageText(1450, 3)), "DAX log file %s cannot be opened");
    EXPECT_EQ(Text(db->getMessageText(1459, 1)),
              "%d DAX datagrams lost since last report: kernel %d, queue %d, write %d");
    // An unknown number yields a fixed error text, not null.
    EXPECT_EQ(Text(db->getMessageText(9999, 3)),
              "**** Error retrieving message no: 9999 from database ****\r\n");

    int32_t type = -1, typeLogging = -1;
    ASSERT_EQ(db->getMessageLogTypes(1455, &type, &typeLogging), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(typeLogging, 5);
    // A missing row is a failure with the no-data prefix; the outputs are cleared.
    EXPECT_EQ(db->getMessageLogTypes(9999, &type, &typeLogging), -1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(typeLogging, 0);
    // A dump line is the code, the state in parentheses, then the statement.
    EXPECT_EQ(Dump(*db),
              "505: (SQL_NO_DATA): select type,typeLogging from messages where number = 9999\n");
}

TEST_F(DBoperationsTest, MessageTextsAreTranslatedPerLanguageAndCut) {
    const std::string longText(450, 'x');
    dbtest::Execute({"INSERT INTO messages (number, lang, mess, type, typeLogging) VALUES "
                     "(1460, 3, 'Fil !!AE!!oe !!AE', 1, 1)",
                     "INSERT INTO messages (number, lang, mess, type, typeLogging) VALUES "
                     "(1460, 1, 'Caf\\u00E9 \\n', 1, 1)",
                     "INSERT INTO messages (number, lang, mess, type, typeLogging) VALUES "
                     "(1462, 1, '" +
                         longText + "', 1, 1)",
                     "INSERT INTO messages (number, lang, mess, type, typeLogging) VALUES "
                     "(1464, 3, 'x" +
                         Repeated("\xC3\xB8", 300) + "', 1, 1)"});
    auto db = Connected();
    EXPECT_EQ(Text(db->getMessageText(1460, 3)), "Fil \xC6\xF8 \xC6");
    EXPECT_EQ(Text(db->getMessageText(1460, 1)), "Caf\xC3\xA9 n");
    // The 450-byte text comes back as 399 bytes.
    EXPECT_EQ(Text(db->getMessageText(1462, 1)), std::string(399, 'x'));
    // A text cut at its byte limit keeps whole characters: "x" and 199 of the two-byte letter.
    EXPECT_EQ(Text(db->getMessageText(1464, 3)), "x" + Repeated("\xC3\xB8", 199));
}

TEST_F(DBoperationsTest, ReadsTokensOfEveryKind) {
    // Rows for a float token, a token with no value, and a name with a quote, doubled in SQL.
    dbtest::Execute({"INSERT INTO token_value (value_id, token, description_id) VALUES "
                     "(40, 'DAX_TEST_FLOAT', 0), (41, 'DAX_TEST_NOVALUE', 0), "
                     "(42, 'DAX_O''QUOTE', 0)",
                     "INSERT INTO float_values (id, value) VALUES (40, 3.14159265)",
                     "INSERT INTO integer_values (id, value) VALUES (42, 7)"});
    auto db = Connected();

    STokenValue value{};
    // The asserted fields show kind 2 as integer, 3 as text and 1 as float.
    ASSERT_EQ(db->getTokenValue("DAX_DATAPORT", &value), 0);
    EXPECT_EQ(value.kind, 2);
    EXPECT_EQ(value.intValue, 3041);

    ASSERT_EQ(db->getTokenValue("DAX_CORR_DIR", &value), 0);
    EXPECT_EQ(value.kind, 3);
    EXPECT_STREQ(value.textValue, "C:\\ormdata\\common\\dax");

    ASSERT_EQ(db->getTokenValue("DAX_TEST_FLOAT", &value), 0);
    EXPECT_EQ(value.kind, 1);
    EXPECT_DOUBLE_EQ(value.floatValue, 3.14159265);

    // A token whose value is in no value table succeeds without filling the output.
    value.kind = -5;
    EXPECT_EQ(db->getTokenValue("DAX_TEST_NOVALUE", &value), 0);
    EXPECT_EQ(value.kind, -5);

    EXPECT_EQ(db->getTokenInt("RUNT_PARAM_DAX_INTERVAL_TIME"), 30);
    EXPECT_EQ(db->getTokenInt("runt_param_dax_max_wait_time"), 20); // upper-cased in the query
    EXPECT_EQ(db->getTokenInt("MAIN_W_LOGGING_STATUS_ON_OFF"), 0);
    EXPECT_EQ(db->getTokenInt("DAX_FILE"), 0);    // a text token is no integer
    EXPECT_EQ(db->getTokenInt("DAX_O'QUOTE"), 7); // a quote in the name stays in the name

    // A missing token fails quietly: no dump line.
    EXPECT_EQ(db->getTokenValue("NO_SUCH_TOKEN", &value), -1);
    EXPECT_EQ(db->getTokenInt("NO_SUCH_TOKEN"), 0);
    // A name that tries to close the quote matches no token and returns 0, as with DAX_O'QUOTE
    // above, where the quote stays in the name.
    EXPECT_EQ(db->getTokenInt("X') OR ('1'='1"), 0);
    EXPECT_EQ(Dump(*db), "");

    // A name longer than the statement buffer cuts the statement, which then fails.
    EXPECT_EQ(db->getTokenInt(std::string(1000, 'A').c_str()), 0);
    // rfind at 0 is a prefix test: the dump begins with the cut statement, code 505 and return
    // code -1.
    EXPECT_EQ(
        Dump(*db).rfind("505 (-1): select value_id from token_value where token=upper('AAA", 0),
        0u);
}

TEST_F(DBoperationsTest, ReadsLoggingParametersOfAUser) {
    // Adds a user whose name holds a quote, with parameters whose line interval of 14 characters
    // exceeds its field.
    dbtest::Execute(
        {"INSERT INTO users (id, name) VALUES (2, 'O''Neil')",
         "INSERT INTO daduvavu_param (id, logging_enabled, logging_selected, dir_value_enabled, "
         "dir_value, file_value, browse_enabled, browse_selected, line_interval_value_enabled, "
         "line_interval_value, apply_enabled, apply_selected) VALUES (2, 0, 1, 0, 'D:\\data', "
         "'x.dax', 0, 1, 0, '12345678901234', 0, 1)"});
    auto db = Connected();

    SLoggingParam p{};
    // "VT user" and its values come from the seeded database.
    ASSERT_EQ(db->getLoggingParameters("VT user", &p), 0);
    EXPECT_EQ(p.logging_enabled, 1u);
    EXPECT_EQ(p.logging_selected, 0u);
    EXPECT_STREQ(p.dir_value, "C:\\ormdata\\common\\dax");
    EXPECT_STREQ(p.file_value, "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax");
    EXPECT_STREQ(p.line_interval_value, "30");
    EXPECT_EQ(p.apply_enabled, 1u);

    // A quoted name is found; a text longer than its field is cut, not overflowed.
    ASSERT_EQ(db->getLoggingParameters("O'Neil", &p), 0);
    EXPECT_EQ(p.logging_selected, 1u);
    EXPECT_STREQ(p.dir_value, "D:\\data");
    // "12345678901234" is cut to its first 9 characters.
    EXPECT_STREQ(p.line_interval_value, "123456789");
    EXPECT_EQ(p.apply_selected, 1u);

    EXPECT_EQ(db->getLoggingParameters(std::string(2000, 'u').c_str(), &p), -1);

    // Preset to 77 to show that a missing user leaves the output untouched.
    SLoggingParam untouched{};
    untouched.logging_selected = 77;
    EXPECT_EQ(db->getLoggingParameters("nobody", &untouched), -1);
    EXPECT_EQ(untouched.logging_selected, 77u);
    // Skips the dump's first line, left by the 2000-character name, and compares only the line for
    // "nobody".
    EXPECT_EQ(Dump(*db).substr(Dump(*db).find('\n') + 1),
              "505: (SQL_NO_DATA): SELECT logging_enabled, logging_selected, dir_value_enabled, "
              "dir_value, file_value, browse_enabled, browse_selected, "
              "line_interval_value_enabled, line_interval_value, apply_enabled, apply_selected "
              "FROM daduvavu_param, users WHERE users.name = 'nobody' AND users.id = "
              "daduvavu_param.id \n");
}

// One insertArrivedMessage call and the value it must return.
struct SArrival {
    // hhmmss is the time as an HHMMSS integer, and ms the milliseconds within it. timeOnly makes
    // the duplicate rule ignore the text. expected is the return value: the millisecond since
    // midnight of the row written, or 0 when the call is suppressed.
    int32_t number;
    int32_t hhmmss;
    int32_t ms;
    const char* text;
    bool timeOnly;
    int32_t expected;
};

// A named series of calls, made in order on one gateway.
struct SDuplicateCase {
    const char* name;
    std::vector<SArrival> calls;
};

// Lets the test framework print only the case's name.
void PrintTo(const SDuplicateCase& c, std::ostream* os) {
    *os << c.name;
}

class DuplicateSuppressionTest : public DBoperationsTest,
                                 public ::testing::WithParamInterface<SDuplicateCase> {};

// Each call that returns a positive value must have left one row of that millisecond and number.
// Both lists are sorted, so the order of writes does not matter.
TEST_P(DuplicateSuppressionTest, WritesOneRowPerWindow) {
    auto db = Connected();
    Rows expectedRows;
    for (const SArrival& call : GetParam().calls) {
        EXPECT_EQ(db->insertArrivedMessage(kDate, call.hhmmss, call.ms, call.number, call.text,
                                           call.timeOnly),
                  call.expected)
            << call.number << " at " << call.hhmmss << "." << call.ms;
        if (call.expected > 0)
            expectedRows.push_back({std::to_string(call.expected), std::to_string(call.number)});
    }
    std::sort(expectedRows.begin(), expectedRows.end());
    Rows rows = Query("SELECT millisecSinceMidnight, number FROM arrivedMessages WHERE "
                      "dateYYYYMMDD = " +
                      std::to_string(kDate));
    std::sort(rows.begin(), rows.end());
    // In the cases above, a second number in the same millisecond is written one millisecond later
    // (43200005, then 43200006). At 23:59:59.999 both rows stay at 86399999, and midnight is
    // written as 1.
    EXPECT_EQ(rows, expectedRows);
}

// 12:00:00.000 is 43200000 ms since midnight.
INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateSuppressionTest,
    ::testing::Values(
        SDuplicateCase{"SameTextFiveSecondsApart",
                       {{1450, 120000, 0, "a", false, 43200000}, {1450, 120005, 0, "a", false, 0}}},
        SDuplicateCase{"OtherTextReplacesTheStoredOne",
                       {{1450, 120000, 0, "a", false, 43200000},
                        {1450, 120005, 0, "b", false, 43205000},
                        {1450, 120006, 0, "b", false, 0}}},
        SDuplicateCase{"SuppressedRepeatKeepsTheReferenceTime",
                       {{1450, 120000, 0, "a", false, 43200000},
                        {1450, 120005, 0, "a", false, 0},
                        {1450, 120010, 0, "a", false, 43210000}}},
        SDuplicateCase{"TimeOnlyRepeatsWhateverTheText",
                       {{1455, 120000, 0, " ", true, 43200000},
                        {1455, 120009, 999, "other", true, 0},
                        {1455, 120010, 0, " ", true, 43210000}}},
        SDuplicateCase{
            "TwoNumbersInOneMillisecond",
            {{1450, 120000, 5, "a", false, 43200005}, {1455, 120000, 5, " ", true, 43200006}}},
        SDuplicateCase{
            "LastMillisecondOfTheDay",
            {{1450, 235959, 999, "a", false, 86399999}, {1455, 235959, 999, " ", true, 86399999}}},
        SDuplicateCase{
            "NumberNeverPreloaded",
            {{7777, 120000, 0, "first", false, 43200000}, {7777, 120001, 0, "first", false, 0}}},
        SDuplicateCase{"MidnightIsWrittenAsOneMillisecond", {{1450, 0, 0, "a", false, 1}}}),
    [](const ::testing::TestParamInfo<SDuplicateCase>& info) { return info.param.name; });

// A doubled quote is stored as given. The 1000 'q' are cut to 400, and 1 + 600 bytes are cut to 1
// + 199 × 2 = 399.
TEST_F(DBoperationsTest, WritesMessageTextsQuotedAndCut) {
    auto db = Connected();
    const std::string quoted = "file 'O''Brien'.dax";
    EXPECT_EQ(db->insertArrivedMessageText(kDate, 1000, 1450, 3, quoted), 0);
    EXPECT_EQ(db->insertArrivedMessageText(kDate, 1001, 1450, 1, std::string(1000, 'q')), 0);
    // Cut at a character boundary: a split letter would make a UTF-8 database refuse the row.
    EXPECT_EQ(db->insertArrivedMessageText(kDate, 1002, 1450, 3, "q" + Repeated("\xC3\xB8", 300)),
              0);
    EXPECT_EQ(Query("SELECT millisecSinceMidnight, lang, mess FROM arrivedMessagesString "
                    "ORDER BY millisecSinceMidnight"),
              (Rows{{"1000", "3", quoted},
                    {"1001", "1", std::string(400, 'q')},
                    {"1002", "3", "q" + Repeated("\xC3\xB8", 199)}}));
    // No dump line, so none of the three inserts failed.
    EXPECT_EQ(Dump(*db), "");
}

// Every failed statement leaves its dump line; the journal hears of each kind of failure once
// with the driver's diagnostic, then at each tenfold; failed message rows are counted.
TEST_F(DBoperationsTest, FailedStatementsWriteTheirDumpLines) {
    auto db = Connected();
    // With both tables dropped, the insert and the version select must each fail.
    dbtest::Execute({"DROP TABLE arrivedMessages", "DROP TABLE orm_version"});

    // Catches what the gateway writes to standard error until Restore.
    StderrCapture err;
    EXPECT_EQ(db->insertArrivedMessage(kDate, 120000, 0, 1450, "a", false), -1);
    int32_t version = 0;
    char* name = nullptr;
    EXPECT_EQ(db->getVersion(&version, &name), -1);
    // On failure the name output stays null, so there is nothing to free.
    EXPECT_EQ(name, nullptr);
    const std::string said = err.Text();
    err.Restore();

    const std::string dump = Dump(*db);
    // The return code of the last statement run, here the failed select.
    const int32_t rc = db->lastReturnCode();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(dump, "505 (-1): INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,"
                    "number) values (20240611,43200000,1450)\n"
                    "505 (-1): SELECT current_version,current_versionname FROM orm_version\n");
    // The dump file is named after the gateway's name, with index 0.
    EXPECT_NE(db->dumpPath().find("/c/temp/db_DAXTest_0.txt"), std::string::npos);

    // Both kinds told with the driver's words (the table is named in them), the statement on a
    // line of its own.
    EXPECT_NE(said.find("ERROR: Database DAXTest: a statement failed: ["), std::string::npos)
        << said;
    std::string lower = said;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower); // PostgreSQL folds case
    EXPECT_NE(lower.find("arrivedmessages"), std::string::npos) << said;
    EXPECT_NE(said.find("\nDatabase DAXTest: INSERT INTO arrivedMessages("), std::string::npos)
        << said;
    EXPECT_NE(said.find("\nDatabase DAXTest: SELECT current_version"), std::string::npos) << said;
    // Only the failed insert is counted; the failed select is not.
    EXPECT_EQ(db->failedWrites(), 1u);
    {
        StderrCapture more;
        // 99 more failed inserts bring the count to 100. Standard error reports the 10th and the
        // 100th, with no new first report and nothing at 11.
        for (int i = 1; i < 100; ++i)
            EXPECT_EQ(db->insertArrivedMessage(kDate, 120000, 0, 1450, std::to_string(i), false),
                      -1);
        const std::string repeats = more.Text();
        EXPECT_EQ(repeats.find("a statement failed"), std::string::npos) << repeats;
        EXPECT_NE(repeats.find("ERROR: Database DAXTest: 10 statements have failed like this: ["),
                  std::string::npos)
            << repeats;
        EXPECT_NE(repeats.find("ERROR: Database DAXTest: 100 statements have failed like this"),
                  std::string::npos)
            << repeats;
        EXPECT_EQ(repeats.find(" 11 statements"), std::string::npos) << repeats;
    }
    EXPECT_EQ(db->failedWrites(), 100u);

    // A connect whose message-number load fails reports it and leaves the gateway unusable.
    dbtest::Execute({"DROP TABLE messages"});
    // A second gateway fails in connect while loading the message numbers of lang 3.
    CDBoperations second("DAXTest2");
    EXPECT_EQ(second.connect("VORMDB", "ormuser", "kelpie4", nullptr), -1);
    EXPECT_EQ(Dump(second), "505 (-1): SELECT number FROM messages WHERE lang=3 ORDER BY number\n");
}

TEST(DBoperationsWithoutDataSource, EveryOperationFailsCleanly) {
    dbtest::PrepareEnvironment();
    // Old dump files of "Nowhere" are removed, so the dump read below holds only this test's
    // lines.
    ASSERT_EQ(std::system(("rm -f '" + dbtest::Root() + "/c/temp/'db_Nowhere_*.txt").c_str()), 0);

    CDBconnection connection;
    // A null data source is refused. An unknown name is accepted here, and only connect fails.
    EXPECT_EQ(connection.setDataSource(nullptr), -1);
    ASSERT_EQ(connection.setDataSource("DAX_NO_SUCH_SOURCE"), 0);
    ASSERT_EQ(connection.setUser("ormuser"), 0);
    ASSERT_EQ(connection.setPassword("kelpie4"), 0);
    EXPECT_EQ(connection.connect(), -1);
    EXPECT_STREQ(connection.sqlState(), "IM002"); // driver manager: data source not found
    EXPECT_NE(std::strlen(connection.message()), 0u);

    CDBoperations db("Nowhere");
    EXPECT_EQ(db.connect(nullptr, "ormuser", "kelpie4", nullptr), -1);
    EXPECT_EQ(db.connect("DAX_NO_SUCH_SOURCE", "ormuser", "kelpie4", nullptr), -1);

    // After the failed connects, each operation fails: a null text, -1 with outputs cleared, and 0
    // for an integer token.
    EXPECT_EQ(db.getMessageText(1450, 3), nullptr);
    int32_t type = 9, typeLogging = 9, version = 9;
    EXPECT_EQ(db.getMessageLogTypes(1450, &type, &typeLogging), -1);
    EXPECT_EQ(type, 0);
    char* name = nullptr;
    EXPECT_EQ(db.getVersion(&version, &name), -1); // silently
    STokenValue value{};
    EXPECT_EQ(db.getTokenValue("DAX_DATAPORT", &value), -1);
    EXPECT_EQ(db.getTokenInt("DAX_DATAPORT"), 0);
    EXPECT_EQ(db.insertArrivedMessage(kDate, 120000, 0, 1450, "a", false), -1);
    EXPECT_EQ(db.insertArrivedMessageText(kDate, 1, 1450, 3, "a"), -1);
    SLoggingParam p{};
    EXPECT_EQ(db.getLoggingParameters("VT user", &p), -1);

    // Each statement tried without a connection leaves code 506 with return code -2, in call
    // order. getVersion writes no line, so orm_version never appears.
    const std::string dump = dbtest::ReadFile(db.dumpPath());
    EXPECT_EQ(
        dump.rfind("506 (-2): select mess from messages where lang = 3 and number = 1450\n"
                   "506 (-2): select type,typeLogging from messages where number = 1450\n"
                   "506 (-2): select value_id from token_value where token=upper('DAX_DATAPORT')\n",
                   0),
        0u)
        << dump;
    EXPECT_NE(dump.find("506 (-2): INSERT INTO arrivedMessages("), std::string::npos);
    EXPECT_NE(dump.find("506 (-2): INSERT INTO arrivedMessagesString("), std::string::npos);
    EXPECT_NE(dump.find("506 (-2): SELECT logging_enabled,"), std::string::npos);
    EXPECT_EQ(dump.find("orm_version"), std::string::npos);

    // Messages raised through the unconnected gateway are lost quietly.
    CMessages messages;
    messages.setDatabase(&db);
    // getLogType still returns 1 for 1450 through the unconnected gateway.
    EXPECT_EQ(messages.getLogType(1450), 1);
    messages.logMessage(1450, "x.dax");
    messages.logEvent(1455);
}

} // namespace
