/*
 * Shared helpers for the database tests. PrepareEnvironment builds one scratch root per process
 * under /tmp, provisions it unless PostgreSQL is selected, points ODBC at it and changes into it.
 * ResetDatabase then drops and recreates every table named in schema.sql and loads seed.sql in a
 * single transaction. Query and Execute each open a fresh autocommit Session for the call. Session
 * reports failed logins and statements as non-fatal gtest failures, so a test goes on and fails on
 * its own expectations.
 */
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace dbtest {

namespace {

// Empty until the first PrepareEnvironment; that emptiness is the once-per-process guard.
std::string gRoot;

// An ODBC login on VORMDB for the test's own statements.
class Session {
  public:
    // With autocommit off, ResetDatabase's statements take effect together at Commit. A failed
    // login leaves m_connected false, which turns Run and Commit into no-ops.
    explicit Session(bool autocommit) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
        if (!autocommit)
            SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        SQLCHAR login[] = "DSN=VORMDB;UID=ormuser;PWD=kelpie4";
        SQLRETURN rc = SQLDriverConnect(m_dbc, nullptr, login, SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        m_connected = SQL_SUCCEEDED(rc);
        if (!m_connected)
            ADD_FAILURE() << "test login on VORMDB failed: " << Diagnostic(SQL_HANDLE_DBC, m_dbc);
    }
    // Disconnects only a connection that was made, and frees the connection before the environment
    // that owns it.
    ~Session() {
        if (m_connected)
            SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }

    // Reads only the first diagnostic record: a five-character SQLSTATE plus terminator, and a
    // message cut to the buffer.
    static std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }

    // Executes sql; the rows it returns.
    Rows Run(const std::string& sql, bool expectRows) {
        Rows rows;
        if (!m_connected)
            return rows;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt);
        SQLRETURN rc = SQLExecDirect(
            stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        // SQL_NO_DATA counts as success; a DELETE or UPDATE that matches no rows returns it.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            ADD_FAILURE() << "statement failed: " << sql << ": "
                          << Diagnostic(SQL_HANDLE_STMT, stmt);
        } else if (expectRows) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            // Each column is fetched as text into a 2048-byte buffer, so longer values come back
            // cut short. SQL NULL becomes the string "NULL".
            while (SQL_SUCCEEDED(SQLFetch(stmt))) {
                Row row;
                for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                    char buffer[2048] = {};
                    SQLLEN indicator = 0;
                    SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
                    row.push_back(indicator == SQL_NULL_DATA ? "NULL" : buffer);
                }
                rows.push_back(row);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }

    void Commit() {
        if (m_connected)
            SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT);
    }

  private:
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_connected = false;
};

// The statements of a script file: comments dropped, split at semicolons.
std::vector<std::string> Statements(const std::string& path) {
    std::istringstream in(ReadFile(path));
    std::string line, text;
    // Only lines starting with "--" are dropped; a comment after code on the same line stays in
    // the statement.
    while (std::getline(in, line))
        if (line.rfind("--", 0) != 0)
            text += line + "\n";
    std::vector<std::string> statements;
    std::size_t start = 0;
    // Text after the last semicolon is discarded, and a semicolon inside a literal would split
    // that statement.
    for (std::size_t semicolon; (semicolon = text.find(';', start)) != std::string::npos;
         start = semicolon + 1)
        statements.push_back(text.substr(start, semicolon - start));
    return statements;
}

std::string SourcePath(const std::string& relative) {
    return std::string(DAX_SOURCE_DIR) + "/" + relative;
}

void RemoveTree(const std::string& path) {
    std::error_code ignored; // what cannot be removed is left in /tmp
    // Removes only paths under /tmp/, so an empty root never deletes anything.
    if (!path.empty() && path.rfind("/tmp/", 0) == 0)
        std::filesystem::remove_all(path, ignored);
}

} // namespace

// Only DAX_TEST_DB=postgresql selects PostgreSQL; unset or any other value uses the provisioned
// database.
bool OnPostgreSql() {
    const char* backend = std::getenv("DAX_TEST_DB");
    return backend && std::string(backend) == "postgresql";
}

std::string Root() {
    return gRoot;
}

void PrepareEnvironment() {
    if (!gRoot.empty())
        return;
    char dir[] = "/tmp/dax-db-test.XXXXXX";
    // ASSERT in a void function returns from PrepareEnvironment only, so the caller carries on
    // without a root.
    ASSERT_NE(mkdtemp(dir), nullptr);
    gRoot = dir;
    // Registered once, thanks to the guard, and it removes the root at process exit.
    std::atexit([] { RemoveTree(gRoot); });
    setenv("VORM_ROOT", gRoot.c_str(), 1);
    if (!OnPostgreSql()) {
        const std::string command =
            "'" + SourcePath("scripts/provision") + "' '" + gRoot + "' >/dev/null";
        // On PostgreSQL neither provisioning nor the ODBC variables are set here, so the data
        // source comes from the environment's own configuration.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        setenv("ODBCINI", (gRoot + "/etc/odbc.ini").c_str(), 1);
        setenv("ODBCSYSINI", (gRoot + "/etc").c_str(), 1);
    }
    WriteFile(gRoot + "/translate.bin", ReadFile(SourcePath("db/translate.bin")));
    // Changing into the root lets relative paths used by the code under test resolve inside it.
    ASSERT_EQ(chdir(gRoot.c_str()), 0);
    // An idle login that is never closed keeps the driver loaded: unloading it between tests
    // or before the leak check at exit would make its global state look leaked.
    static Session* keeper = new Session(true);
    (void)keeper;
}

void ResetDatabase() {
    PrepareEnvironment();
    // Clears the dump files, so a test reading dumpPath sees only its own output.
    EXPECT_EQ(std::system(("rm -f '" + gRoot + "/c/temp/'db_*.txt").c_str()), 0);
    const std::vector<std::string> schema = Statements(SourcePath("db/sql/schema.sql"));
    const std::vector<std::string> seed = Statements(SourcePath("db/sql/seed.sql"));
    Session session(false);
    const std::regex table(R"(CREATE TABLE (\w+))");
    // Every table in schema.sql is dropped first, with IF EXISTS so the very first reset also
    // works.
    for (const std::string& statement : schema) {
        std::smatch match;
        if (std::regex_search(statement, match, table))
            session.Run("DROP TABLE IF EXISTS " + match[1].str(), false);
    }
    for (const std::string& statement : schema)
        session.Run(statement, false);
    for (const std::string& statement : seed)
        session.Run(statement, false);
    // A single commit makes the drop, schema and seed land together.
    session.Commit();
}

Rows Query(const std::string& sql) {
    Session session(true);
    return session.Run(sql, true);
}

void Execute(const std::vector<std::string>& statements) {
    Session session(true);
    for (const std::string& statement : statements)
        session.Run(statement, false);
}

std::string ReadFile(const std::string& path) {
    // A missing file yields an empty string, since nothing is streamed from a failed file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Truncates, so the file holds exactly the given bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace dbtest
