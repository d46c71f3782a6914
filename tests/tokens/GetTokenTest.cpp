/*
 * Tests the token store against a fixture database and JSON cache. It covers building the cache
 * from the database, merging database-only tokens into an existing cache while the cache's values
 * win, and rereading the cache on every request. It checks that typed lookups give 0, "" or a
 * fallback for a wrong kind, another case or an absent name, and record each such request to a
 * file. It also covers deleting a cache that is no JSON object, and waiting on, then giving up on,
 * a held lock file. Results are judged from the files on disk and from counts of captured Qt
 * messages.
 */
#include "tokens/GetToken.h"

#include "tests/platform/LockHolder.h"
#include "tests/tokens/TokenFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Tokens of every kind, a name in two value tables, descriptions in two languages and a name
// with a quote in it.
const char* const kSuiteTokens = R"sql(
    insert into token_value values (1, 'PI', 1), (2, 'DAX_DATAPORT', 2), (3, 'DAX_CORR_DIR', 3),
        (4, 'DUAL', null), (5, 'DUAL', null), (6, 'O''HARA', 4), (7, 'NO_DESCR_3', 5),
        (8, 'PORT_NAME', null);
    insert into float_values values (1, 3.14159265);
    insert into integer_values values (2, 4100), (4, 17);
    insert into varchar_values values (3, 'C:\ormdata\common\dax'), (5, 'text wins'),
        (6, 'quoted'), (7, 'x'), (8, 'Ålesund');
    insert into descriptions_language values (2, 3, 20), (2, 1, 21), (5, 1, 50), (4, 3, 40);
    insert into descriptions values (20, 'UDP port of DAX datagrams'), (21, 'DAX-Port'),
        (50, 'nur deutsch'), (40, 'has a quote');
)sql";

// The types follow the table below: 1 is a float, 2 an integer and 3 text. DAX_DATAPORT appears
// twice so that the tests can show the later entry's 3041 being the one read.
const char* const kCache = R"json({
    "version": "1",
    "lastsave": "20240101_120000",
    "tokens": [
        {"Name": "DAX_DATAPORT", "Descr": "", "Type": 2, "Value": "1"},
        {"Name": "DAX_FILE", "Descr": "", "Type": 3, "Value": "DAX_TOKY_.dax"},
        {"Name": "SCALE", "Descr": "", "Type": 1, "Value": "2.5"},
        {"Name": "DAX_DATAPORT", "Descr": "later", "Type": 2, "Value": "3041"}
    ]
})json";

using GetToken = TokenFixture;

TEST_F(GetToken, BuildsTheCacheFromTheDatabaseWhenItIsMissing) {
    MakeDatabase(kSuiteTokens);
    CGetToken store;
    ASSERT_TRUE(fs::exists(CachePath()));
    // Each message is expected exactly once, so construction reads and builds only one time here.
    EXPECT_EQ(Count(QtDebugMsg, "Init tokens. Empty list"), 1);
    EXPECT_EQ(Count(QtDebugMsg, "CGetToken - read OK"), 1);

    const std::string text = ReadFile(CachePath());
    // The cache is written indented, with the "tokens" array opened on the key's own line at four
    // spaces.
    EXPECT_NE(text.find("\n    \"tokens\": [\n"), std::string::npos) << text;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(root.value("version").toString(), "1");
    // lastsave is eight digits, an underscore and six digits, the shape kCache's "20240101_120000"
    // has.
    EXPECT_TRUE(
        QRegularExpression("^\\d{8}_\\d{6}$").match(root.value("lastsave").toString()).hasMatch());

    // Derived from kSuiteTokens in name order. DUAL has both an integer (17) and a text row, and
    // its text "text wins". A description comes only through descriptions_language rows of
    // language 3: id 2 gives 20 and id 4 gives 40. NO_DESCR_3's id 5 has only language 1, so it
    // gets "". PI's 3.14159265 is kept to six significant digits.
    const struct {
        const char* name;
        const char* descr;
        int type;
        const char* value;
    } expected[] = {
        {"DAX_CORR_DIR", "", 3, "C:\\ormdata\\common\\dax"},
        {"DAX_DATAPORT", "UDP port of DAX datagrams", 2, "4100"},
        {"DUAL", "", 3, "text wins"},
        {"NO_DESCR_3", "", 3, "x"},
        {"O'HARA", "has a quote", 3, "quoted"},
        {"PI", "", 1, "3.14159"},
        {"PORT_NAME", "", 3, "Ålesund"},
    };
    const QJsonArray tokens = root.value("tokens").toArray();
    // Seven entries: the two DUAL rows yield a single token.
    ASSERT_EQ(tokens.size(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < tokens.size(); ++i) {
        const QJsonObject token = tokens[i].toObject();
        EXPECT_EQ(token.value("Name").toString(), QString::fromUtf8(expected[i].name));
        EXPECT_EQ(token.value("Descr").toString(), expected[i].descr) << expected[i].name;
        EXPECT_EQ(token.value("Type").toInt(), expected[i].type) << expected[i].name;
        EXPECT_EQ(token.value("Value").toString(), QString::fromUtf8(expected[i].value))
            << expected[i].name;
    }

    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 4100);
    EXPECT_EQ(store.getTokValueStr("PORT_NAME"), "Ålesund");
    EXPECT_EQ(store.getTokValueStr("DAX_CORR_DIR"), "C:\\ormdata\\common\\dax");

    // Once the cache is there, the database is not needed any more.
    fs::remove(DatabasePath());
    // With the database gone, this store can only have read the file the first one wrote.
    CGetToken second;
    EXPECT_EQ(second.getTokValueInt("DAX_DATAPORT"), 4100);
}

// A cache written before an upgrade added tokens to the database: it gains them, and what it
// holds keeps its value, the database's value of the same token notwithstanding.
TEST_F(GetToken, AnExistingCacheGainsTheTokensOnlyTheDatabaseHas) {
    MakeDatabase(kSuiteTokens);
    WriteCache(kCache);
    CGetToken store;
    // The cache's 3041 is the later of its two DAX_DATAPORT entries.
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 3041); // the cache's, not the database's 4100
    EXPECT_EQ(store.getTokValueStr("DAX_FILE"), "DAX_TOKY_.dax");
    EXPECT_EQ(store.getTokValueStr("PORT_NAME"), "Ålesund");
    EXPECT_EQ(store.getTokValueStr("O'HARA"), "quoted");
    // Written to the cache, with the description, for every process of the suite.
    fs::remove(DatabasePath());
    // DAX_CORR_DIR and O'HARA exist only in the database, so finding them here proves the merge
    // was saved to the file; SCALE shows that cache-only tokens survive it.
    CGetToken second;
    EXPECT_EQ(second.getTokValueStr("DAX_CORR_DIR"), "C:\\ormdata\\common\\dax");
    EXPECT_EQ(second.tokens().at("O'HARA").description, "has a quote");
    EXPECT_EQ(second.tokens().at("SCALE").floatValue, 2.5);
    // Every lookup found its token, so no missing-token line was written.
    EXPECT_EQ(ReadFile(MissingPath()), "");
}

TEST_F(GetToken, ReadsTheCacheAgainOnEveryRequest) {
    WriteCache(kCache);
    CGetToken store;
    EXPECT_FALSE(fs::exists(DatabasePath()));              // never created nor opened
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 3041); // the later duplicate wins
    // The new cache has no version or lastsave and is still read; the same store sees it without
    // being rebuilt.
    WriteCache(R"({"tokens": [{"Name": "DAX_DATAPORT", "Type": 2, "Value": "4200"}]})");
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 4200);
    EXPECT_EQ(store.getTokValueStr("DAX_FILE"), ""); // gone from the new cache
}

TEST_F(GetToken, WrongKindAndOtherCaseCountAsMissing) {
    WriteCache(kCache);
    CGetToken store;
    EXPECT_EQ(store.getTokValueStr("DAX_FILE"), "DAX_TOKY_.dax");
    // Lookups are case-sensitive, and a token of another type, float or text, counts as missing
    // for an integer lookup, and the reverse.
    EXPECT_EQ(store.getTokValueInt("dax_dataport"), 0);
    EXPECT_EQ(store.getTokValueInt("SCALE"), 0);
    EXPECT_EQ(store.getTokValueInt("DAX_FILE"), 0);
    EXPECT_EQ(store.getTokValueStr("DAX_DATAPORT"), "");
    EXPECT_EQ(store.getTokValueStr("NOPE"), "");
    const std::string missing = "getTokValueInt missing token dax_dataport\n"
                                "getTokValueInt missing token SCALE\n"
                                "getTokValueInt missing token DAX_FILE\n"
                                "getTokValueStr missing token DAX_DATAPORT\n"
                                "getTokValueStr missing token NOPE\n";
    // Each failed lookup appends one line, "<method> missing token <name>", in call order;
    // MissingLines waits for the asynchronous writer.
    EXPECT_EQ(MissingLines(missing), missing);
    EXPECT_EQ(Count(QtDebugMsg, "Get token dax_dataport"), 1);
    EXPECT_EQ(Count(QtWarningMsg, "CGetToken - Not found dax_dataport"), 1);
    EXPECT_EQ(Count(QtWarningMsg, "CGetToken - Not found NOPE"), 1);
}

// An optional integer whose default is not 0: a stored 0 is kept, only absence takes the default.
TEST_F(GetToken, FallbackOnlyForAnAbsentInteger) {
    WriteCache(R"({"tokens": [{"Name": "FLOOR", "Type": 2, "Value": "0"},
                              {"Name": "NAME", "Type": 3, "Value": "x"}]})");
    CGetToken store;
    // A stored 0 is returned as is; the fallback replaces only a missing or wrong-kind token.
    EXPECT_EQ(store.getTokValueInt("FLOOR", 1024), 0);
    EXPECT_EQ(store.getTokValueInt("NAME", 1024), 1024);
    EXPECT_EQ(store.getTokValueInt("ABSENT", 1024), 1024);
}

TEST_F(GetToken, CacheThatIsNoObjectIsDeleted) {
    // An array, a bare string, a truncated object and an empty file: none parses to an object.
    for (const char* text : {"[1, 2]", "\"tokens\"", "{\"tokens\": [", ""}) {
        WriteCache(text);
        CGetToken store;
        EXPECT_FALSE(fs::exists(CachePath())) << text;
        EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 0) << text;
    }
    // Once per cache: the first read deletes the file, so later reads find nothing to warn about.
    EXPECT_EQ(Count(QtWarningMsg, "CGetToken - isObject is false"), 4);
}

TEST_F(GetToken, CacheWithoutUsableTokensReadsAsEmpty) {
    // These are objects, so the file stays, but an empty array, entries that are not usable tokens
    // and a missing "tokens" key all give an empty map.
    for (const char* text : {R"({"version": "1", "tokens": []})", R"({"tokens": [{}, 7, "x"]})",
                             R"({"version": "1"})"}) {
        WriteCache(text);
        CGetToken store;
        EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 0) << text;
        EXPECT_TRUE(fs::exists(CachePath())) << text;
    }
    // 3 caches × (2 reads at construction + 1 at the request) = 9.
    EXPECT_EQ(Count(QtDebugMsg, "token size is 0"), 9); // init twice and the request, per cache
}

TEST_F(GetToken, NothingThereGivesZeroAndRecordsTheRequest) {
    CGetToken store;
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 0);
    EXPECT_EQ(store.getTokValueStr("DAX_FILE"), "");
    const std::string missing = "getTokValueInt missing token DAX_DATAPORT\n"
                                "getTokValueStr missing token DAX_FILE\n";
    EXPECT_EQ(MissingLines(missing), missing);
    EXPECT_EQ(Count(QtWarningMsg, "Couldn't open file."), 2);
    EXPECT_EQ(Count(QtWarningMsg, "CGetToken - read failed"), 1);
    // A failed lookup neither creates the database file nor writes a cache.
    EXPECT_FALSE(fs::exists(DatabasePath()));
    EXPECT_FALSE(fs::exists(CachePath()));
}

TEST_F(GetToken, DatabaseWithoutTokensWritesNoCache) {
    MakeDatabase("");
    CGetToken store;
    // An empty token table is not saved as a cache, so later stores will look at the database
    // again.
    EXPECT_EQ(Count(QtWarningMsg, "No tokens in database"), 2); // init runs twice
    EXPECT_FALSE(fs::exists(CachePath()));
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 0);
}

TEST_F(GetToken, SavingAnEmptyMapLeavesTheCacheAlone) {
    CGetToken store; // nothing to read: empty map
    WriteCache(kCache);
    // With an empty map, saveJson refuses and leaves the existing file byte for byte.
    EXPECT_FALSE(store.saveJson());
    EXPECT_EQ(ReadFile(CachePath()), kCache);
    // readJson loads kCache into the map, after which saving succeeds.
    EXPECT_TRUE(store.readJson());
    EXPECT_TRUE(store.saveJson());
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 3041);
}

TEST_F(GetToken, WaitsForAnotherProcessHoldingTheLock) {
    WriteCache(kCache);
    CGetToken store;
    LockHolder holder(LockPath());
    ASSERT_TRUE(holder.Locked());

    std::atomic<int> value{-1};
    std::thread reader([&] { value = store.getTokValueInt("DAX_DATAPORT"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // The lock is released only after the reader has logged at least one failed attempt, or after
    // 8 s, so the test exercises the retry path.
    while (Count(QtDebugMsg, "File lock failed. Sleep some") == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holder.Release();
    reader.join();
    EXPECT_GE(Count(QtDebugMsg, "File lock failed. Sleep some"), 1);
    EXPECT_EQ(value, 3041);
    EXPECT_EQ(Count(QtWarningMsg, "File lock failed. Giving up after 100 tries"), 0);
}

TEST_F(GetToken, GivesUpWhenTheLockStaysHeld) {
    WriteCache(kCache);
    CGetToken store;
    LockHolder holder(LockPath());
    ASSERT_TRUE(holder.Locked());
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 0); // about 10 s
    // The store retries 100 times, about 10 s in all, then gives 0 instead of blocking.
    EXPECT_EQ(Count(QtDebugMsg, "File lock failed. Sleep some"), 100);
    EXPECT_EQ(Count(QtWarningMsg, "File lock failed. Giving up after 100 tries"), 1);
    holder.Release();
    // The give-up is not remembered: the next request takes the freed lock and reads the cache.
    EXPECT_EQ(store.getTokValueInt("DAX_DATAPORT"), 3041);
}

} // namespace
