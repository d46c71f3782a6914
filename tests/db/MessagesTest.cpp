// System messages end to end: CMessages through the gateway into the suite database.
#include "TestDatabase.h"

#include "db/DBoperations.h"
#include "db/MessageQueue.h"
#include "db/Messages.h"
#include "db/UtcStamp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

using dbtest::Query;
using dbtest::Rows;

namespace {

// Keeps every sentence it is given.
class CRecordingSender : public ISentenceSender {
  public:
    bool send(const char* sentence, int length) override {
        sentences.emplace_back(sentence, static_cast<std::size_t>(length));
        return true;
    }
    std::vector<std::string> sentences;
};

class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dbtest::ResetDatabase();
        db = std::make_unique<CDBoperations>("DAXTest");
        // Start-up order: attach, connect, load the types.
        messages.setDatabase(db.get());
        ASSERT_EQ(db->connect("VORMDB", "ormuser", "kelpie4", nullptr), 0);
        messages.attachSender(&sender);
    }

    static Rows ArrivedRows(int32_t number) {
        return Query("SELECT dateYYYYMMDD, millisecSinceMidnight FROM arrivedMessages WHERE "
                     "number = " +
                     std::to_string(number) + " ORDER BY millisecSinceMidnight");
    }

    // The text rows keyed like the given arrivedMessages rows, in the same order.
    static Rows TextRows(const Rows& arrived) {
        Rows texts;
        for (const auto& row : arrived) {
            Rows match = Query(
                "SELECT lang, mess FROM arrivedMessagesString WHERE dateYYYYMMDD = " + row[0] +
                " AND millisecSinceMidnight = " + row[1]);
            texts.insert(texts.end(), match.begin(), match.end());
        }
        return texts;
    }

    std::unique_ptr<CDBoperations> db;
    CMessages messages;
    CRecordingSender sender;
};

TEST_F(MessagesTest, LogMessageWritesBothRowsOncePerWindow) {
    ASSERT_EQ(messages.loadMessageTypes(), 0);
    const SUtcStamp before = CurrentUtcStamp();
    messages.logMessage(1450, "C:\\ormdata\\common\\dax\\DAX_2024.dax");
    messages.logMessage(1450, "C:\\ormdata\\common\\dax\\DAX_2024.dax"); // same text: suppressed

    Rows arrived = ArrivedRows(1450);
    ASSERT_EQ(arrived.size(), 1u);
    const int32_t date = std::atoi(arrived[0][0].c_str());
    EXPECT_GE(date, before.date);
    EXPECT_EQ(
        TextRows(arrived),
        (Rows{{"3", "DAX log file C:\\ormdata\\common\\dax\\DAX_2024.dax cannot be opened"}}));
    EXPECT_EQ(sender.sentences, std::vector<std::string>{"$VTORM,32\n\r"});

    // Another file name within the window is a new message, and a quote travels intact.
    messages.logMessage(1450, "O'Brien.dax");
    arrived = ArrivedRows(1450);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(TextRows(arrived)[1],
              (dbtest::Row{"3", "DAX log file O'Brien.dax cannot be opened"}));
    EXPECT_EQ(sender.sentences.size(), 2u);

    // A formatted text is cut to 398 characters.
    messages.logMessage(1450, std::string(1000, 'n').c_str());
    arrived = ArrivedRows(1450);
    ASSERT_EQ(arrived.size(), 3u);
    const std::string longText = TextRows(arrived)[2][1];
    EXPECT_EQ(longText.size(), 398u);
    EXPECT_EQ(longText.rfind("DAX log file nnn", 0), 0u);

    // ... and never inside a character: "DAX log file " and 192 two-byte letters.
    messages.logMessage(1450, dbtest::Repeated("\xC3\xB8", 300).c_str());
    arrived = ArrivedRows(1450);
    ASSERT_EQ(arrived.size(), 4u);
    EXPECT_EQ(TextRows(arrived)[3][1], "DAX log file " + dbtest::Repeated("\xC3\xB8", 192));
    EXPECT_EQ(dbtest::ReadFile(db->dumpPath()), "");
}

TEST_F(MessagesTest, ACatalogueTextIsFormattedOnlyWithTheArgumentsItTakes) {
    struct SCase {
        int32_t number;
        const char* text;     // the catalogue's text
        const char* recorded; // what arrives, "" for the text unformatted
    };
    const SCase cases[] = {
        {1450, "%s %s %s %s %s %s %s %s cannot be opened", ""}, // more than passed
        {1450, "Log file %s%n", ""},                            // a write through an argument
        {1450, "Log file %d", ""},                              // another kind
        {1450, "Log file %2$s", ""},                            // positions
        {1450, "Log file %*s", ""},                             // a width argument
        {1450, "Log file %ls", ""},                             // a wide text
        {1450, "Log file cannot be opened", ""},                // fewer than passed
        {1450, "Log file %", ""},                               // a '%' at the end
        {1450, "Log file %-12.3s|%% of it", "Log file \xC3\xA4x         |% of it"},
        {1450, "Log file %.1s|", "Log file |"}, // never half a character
        {1459, "%d lost: %d %d %s", ""},
        {1459, "%lld lost", ""},
        {1459, "%d lost: kernel %i, queue %u, write %03x",
         "50000 lost: kernel 300, queue 4, write 00f"},
        {1459, "%d lost: %d %d %999999999d", ""},  // seconds of padding
        {1459, "%d lost: %d %d %2147483648d", ""}, // fails to format
        {1459, "%d lost: %d %d %c", ""},           // a lone byte, or the text's end
        {1459, "%hd lost: %hhd %d %d", ""},        // 50000 and 300 cut short
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        dbtest::Execute({"DELETE FROM arrivedMessages", "DELETE FROM arrivedMessagesString",
                         "UPDATE messages SET mess = '" + std::string(c.text) +
                             "' WHERE number = " + std::to_string(c.number)});
        std::vector<std::string> notes;
        CMessages fresh; // reads the text anew
        fresh.setDatabase(db.get());
        ASSERT_EQ(fresh.loadMessageTypes(), 0);
        fresh.setTrace([&notes](const std::string& note) { notes.push_back(note); });
        for (int i = 0; i < 2; ++i) {
            if (c.number == 1450)
                fresh.logMessage(1450, "\xC3\xA4x.dax");
            else
                fresh.logMessage(1459, 50000, 300, 4, 15);
        }
        const std::string recorded = *c.recorded ? c.recorded : c.text;
        EXPECT_EQ(TextRows(ArrivedRows(c.number)), (Rows{{"3", recorded}}));
        if (*c.recorded) {
            EXPECT_TRUE(notes.empty());
        } else {
            ASSERT_EQ(notes.size(), 1u); // once per run, however often it is raised
            EXPECT_NE(notes[0].find("system message " + std::to_string(c.number)),
                      std::string::npos);
        }
    }
}

TEST_F(MessagesTest, FormatsIntegersAndReadsEachTextOnce) {
    ASSERT_EQ(messages.loadMessageTypes(), 0);
    messages.logMessage(1459, 12, 3, 4, 5);
    // The text is cached: a changed catalogue is not read again in this run.
    dbtest::Execute({"UPDATE messages SET mess = 'changed %d' WHERE number = 1459"});
    messages.logMessage(1459, 1, 1, 0, 0);
    const Rows texts = TextRows(ArrivedRows(1459));
    EXPECT_EQ(texts,
              (Rows{{"3", "12 DAX datagrams lost since last report: kernel 3, queue 4, write 5"},
                    {"3", "1 DAX datagrams lost since last report: kernel 1, queue 0, write 0"}}));
}

TEST_F(MessagesTest, LogEventWritesOnlyTheOccurrenceOncePerWindow) {
    ASSERT_EQ(messages.loadMessageTypes(), 0);
    messages.logEvent(1455);
    messages.logEvent(1455);
    const Rows arrived = ArrivedRows(1455);
    EXPECT_EQ(arrived.size(), 1u);
    EXPECT_TRUE(TextRows(arrived).empty());
    EXPECT_EQ(sender.sentences.size(), 1u);
}

// On a thread of their own (the database stalled: the thread held), raising a message never
// waits: messages are stored in the order raised once the database answers, with the times they
// were raised; those beyond the queue are dropped, counted, and told after the first message the
// database takes again.
TEST_F(MessagesTest, OnItsOwnThreadMessagesKeepTheirOrderAndAFullQueueIsCountedAndTold) {
    ASSERT_EQ(messages.loadMessageTypes(), 0);
    std::mutex notesMutex;
    std::vector<std::string> notes;
    messages.setTrace([&](const std::string& text) {
        std::lock_guard<std::mutex> lock(notesMutex);
        notes.push_back(text);
    });
    messages.recordOnThread(4);
    messages.queue()->Hold(true);
    for (int i = 0; i < 6; ++i) {
        const std::string file = "f" + std::to_string(i) + ".dax"; // gone before it is stored
        messages.logMessage(1450, file.c_str());
    }
    messages.logEvent(1455); // dropped too
    EXPECT_TRUE(Query("SELECT number FROM arrivedMessages").empty());
    EXPECT_EQ(messages.dropped(), 3u);
    messages.queue()->Hold(false);
    ASSERT_TRUE(messages.drain(std::chrono::seconds(30)));

    const Rows arrived = ArrivedRows(1450);
    ASSERT_EQ(arrived.size(), 4u);
    EXPECT_EQ(TextRows(arrived), (Rows{{"3", "DAX log file f0.dax cannot be opened"},
                                       {"3", "DAX log file f1.dax cannot be opened"},
                                       {"3", "DAX log file f2.dax cannot be opened"},
                                       {"3", "DAX log file f3.dax cannot be opened"}}));
    EXPECT_TRUE(ArrivedRows(1455).empty());
    EXPECT_EQ(sender.sentences.size(), 4u);
    std::lock_guard<std::mutex> lock(notesMutex);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("3 system message(s) dropped"), std::string::npos) << notes[0];
}

TEST_F(MessagesTest, AFailedInsertWritesNoTextRow) {
    ASSERT_EQ(messages.loadMessageTypes(), 0);
    dbtest::Execute({"DROP TABLE arrivedMessages"});
    messages.logMessage(1450, "x.dax");
    messages.logEvent(1455);
    EXPECT_TRUE(Query("SELECT mess FROM arrivedMessagesString").empty());
    EXPECT_TRUE(sender.sentences.empty());
    EXPECT_NE(dbtest::ReadFile(db->dumpPath()).find("505 (-1): INSERT INTO arrivedMessages("),
              std::string::npos);
}

TEST_F(MessagesTest, LogTypeFollowsTheLoggingStatusToken) {
    // More rows than one fetch carries, all with zero types, so that a loaded type is told
    // apart from one read on demand.
    std::string rows;
    for (int n = 2000; n < 2120; ++n)
        rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(n) + ", 1, 't', 0, 0)";
    dbtest::Execute(
        {"INSERT INTO messages (number, lang, mess, type, typeLogging) VALUES "
         "(1470, 1, 'zero types', 0, 0)",
         "INSERT INTO messages (number, lang, mess, type, typeLogging) VALUES " + rows});
    // Read on demand, a zero type becomes 1.
    EXPECT_EQ(messages.getLogType(1470), 1);

    CMessages loaded;
    loaded.setDatabase(db.get());
    ASSERT_EQ(loaded.loadMessageTypes(), 0);
    EXPECT_EQ(loaded.getLogType(1470), 0); // loaded as stored
    for (int n = 2000; n < 2120; n += 17)
        EXPECT_EQ(loaded.getLogType(n), 0) << n;
    EXPECT_EQ(loaded.getLogType(2119), 0);
    EXPECT_EQ(loaded.getLogType(1450), 2);
    dbtest::Execute({"UPDATE integer_values SET value = 1 WHERE id = 6"});
    EXPECT_EQ(loaded.getLogType(1450), 4);
    EXPECT_EQ(messages.getLogType(1470), 1);
}

TEST_F(MessagesTest, NotifiesAUdpDestination) {
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);

    CMessages udp;
    udp.setDestination("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    udp.notify();

    pollfd ready{receiver, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char buffer[64] = {};
    const ssize_t n = ::recv(receiver, buffer, sizeof buffer, 0);
    ::close(receiver);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "$VTORM,32\n\r");
}

TEST(MessagesWithoutDatabase, NothingIsWrittenAndNothingBreaks) {
    CMessages alone;
    EXPECT_EQ(alone.getLogType(1450), 1);
    alone.logMessage(1450, "x.dax");
    alone.logEvent(1455);
    alone.notify(); // neither sender nor destination
}

TEST(MessagesWithoutDataSource, TypeLoadReportsTheDriverManagerError) {
    // A fresh process, so that the driver manager reads the empty configuration.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("ODBCINI", "/nonexistent/odbc.ini", 1);
            setenv("ODBCSYSINI", "/nonexistent", 1);
            CMessages m;
            std::exit(m.loadMessageTypes() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "IM002");
}

} // namespace
