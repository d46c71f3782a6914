// The short-lived connection that reads the message types, logged in with the suite's
// connect string.
#pragma once

#include "db/DBerror.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <functional>

// Logs in on construction of a read, reads the types 50 rows per fetch, logs off at the end.
class CMessageTableConnection {
  public:
    // Receives one row: message number, type, typeLogging.
    using RowSink = std::function<void(int32_t number, int32_t type, int32_t typeLogging)>;

    // Composes "UID=ormuser;PWD=kelpie4;DSN=" + the data source name.
    explicit CMessageTableConnection(const char* dataSource);
    // Logs off and releases the handles.
    virtual ~CMessageTableConnection();
    CMessageTableConnection(const CMessageTableConnection&) = delete;
    CMessageTableConnection& operator=(const CMessageTableConnection&) = delete;

    // Hands every row of the language-1 types to sink; 0, or -1 with error filled (rows read
    // before the failure have been handed over). Logs off in every case.
    int readTypes(const RowSink& sink, SDBError& error);

    // The connect string used for the login.
    const char* connectString() const { return m_connectString; }

  private:
    // Fills error from diagnostic record 1 of a handle.
    void diagnose(SQLSMALLINT handleType, SQLHANDLE handle, SDBError& error) const;
    // Logs off and releases statement, connection and environment.
    void release();

    char m_connectString[100] = {};    // login string
    SQLHENV m_henv = SQL_NULL_HENV;    // environment
    SQLHDBC m_hdbc = SQL_NULL_HDBC;    // connection
    SQLHSTMT m_hstmt = SQL_NULL_HSTMT; // cursor of the one query
    bool m_loggedIn = false;           // the login succeeded
};
