// A suite under a fresh VORM_ROOT for token-store tests: the token database, the cache and the
// scratch files at their mapped places, and Qt's diagnostics captured for inspection.
#pragma once

#include "tests/platform/TempRoot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Each test gets its own root with the data directory made. Qt messages are captured into a
// process-wide list from SetUp until TearDown restores the previous handler, so Count sees only
// the current test's messages.
class TokenFixture : public testing::Test {
  protected:
    void SetUp() override {
        // The trailing slash lets the file names below be joined with a plain +.
        m_dataDir = m_root.Path() + "/c/ProgramData/Varnholt Maritime/vorm/";
        std::filesystem::create_directories(m_dataDir);
        // Cleared before the handler goes in, so counts include nothing from an earlier test.
        Messages().clear();
        // The handler that was installed is kept, so TearDown can put it back.
        m_previousHandler = qInstallMessageHandler(&TokenFixture::Capture);
    }
    void TearDown() override { qInstallMessageHandler(m_previousHandler); }

    // Creates vorm.db with the token store's tables, then runs the given statements.
    void MakeDatabase(const std::string& inserts) {
        sqlite3* db = nullptr;
        // sqlite3_open creates vorm.db. An ASSERT here returns only from MakeDatabase, so the test
        // goes on without a database.
        ASSERT_EQ(sqlite3_open((m_dataDir + "vorm.db").c_str(), &db), SQLITE_OK);
        // token_value.value_id selects a row by id in one of the three value tables.
        // description_id matches descriptions_language.id, whose description_id selects the text
        // in descriptions.
        const std::string sql =
            "create table token_value (value_id integer, token text, description_id integer);"
            "create table float_values (id integer primary key, value real);"
            "create table integer_values (id integer primary key, value integer);"
            "create table varchar_values (id integer primary key, value text);"
            "create table descriptions_language (id integer, language integer,"
            " description_id integer);"
            "create table descriptions (id integer primary key, description text);" +
            inserts;
        char* error = nullptr;
        // All statements run from the single string, and an empty inserts string just creates the
        // tables. On failure, sqlite3_exec stops and sets error.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        // sqlite3_free does nothing when error is null.
        sqlite3_free(error);
        sqlite3_close(db);
    }

    std::string CachePath() const { return m_dataDir + "ORMTokens.json"; }
    std::string DatabasePath() const { return m_dataDir + "vorm.db"; }
    // The lock and missing-token files sit under c/temp of the root, outside the data directory.
    std::string LockPath() const { return m_root.Path() + "/c/temp/token.lck"; }
    std::string MissingPath() const { return m_root.Path() + "/c/temp/missingtokens.txt"; }
    // The missing-token file once it reads expected (its lines are appended by a writer
    // thread), or as it is after 30 s.
    std::string MissingLines(const std::string& expected) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string text = ReadFile(MissingPath());
        // The whole text is compared every 10 ms, and after 30 s the last text read is returned,
        // so a failing expectation shows what arrived.
        while (text != expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = ReadFile(MissingPath());
        }
        return text;
    }

    // The temporary stream truncates the file and closes at the end of the statement, so the file
    // is complete before the next line runs.
    void WriteCache(const std::string& text) { std::ofstream(CachePath()) << text; }
    // A missing file yields "", which tests compare against to mean "never written".
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Captured diagnostics, as (type, text).
    struct Message {
        QtMsgType type;
        std::string text;
    };
    // A copy is taken under the lock, because threads such as the lock test's reader may log while
    // a test counts.
    static std::vector<Message> Snapshot() {
        std::lock_guard<std::mutex> guard(Mutex());
        return Messages();
    }
    static int Count(QtMsgType type, const std::string& text) {
        const auto all = Snapshot();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Message& m) {
            return m.type == type && m.text == text;
        }));
    }

    TempRoot m_root;
    std::string m_dataDir;

  private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Message>& Messages() {
        static std::vector<Message> messages;
        return messages;
    }
    // Qt calls a plain function pointer, so the captured messages live in function-local statics
    // instead of a member.
    static void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
        std::lock_guard<std::mutex> guard(Mutex());
        Messages().push_back({type, text.toStdString()});
    }

    QtMessageHandler m_previousHandler = nullptr;
};
