/*
 * Reads message numbers with their type and typeLogging over ODBC, opening a fresh session for
 * each call. readTypes releases any old handles, then allocates the environment, connection and
 * statement in that order. It logs in with autocommit off and a 10-second login timeout, fetches
 * 50-row blocks into column arrays and passes each successful row to the sink. A failing step
 * fills the SDBError from the failed handle and leaves the do-while, so the final release always
 * runs and the session is logged off whatever the outcome.
 */
#include "db/MessageTableConnection.h"

#include <cstdio>

namespace {

// The column, indicator and status arrays in readTypes are all sized by this.
constexpr SQLULEN kRowsPerFetch = 50;
const char* const kStatement = "select number, type, typeLogging from messages where lang=1";

// SQL_SUCCESS_WITH_INFO counts as success everywhere in this file.
bool Ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

} // namespace

CMessageTableConnection::CMessageTableConnection(const char* dataSource) {
    // snprintf cuts the string to fit the 100-byte buffer; a null data source gives an empty DSN.
    std::snprintf(m_connectString, sizeof m_connectString, "UID=ormuser;PWD=kelpie4;DSN=%s",
                  dataSource ? dataSource : "");
}

CMessageTableConnection::~CMessageTableConnection() {
    release();
}

void CMessageTableConnection::diagnose(SQLSMALLINT handleType, SQLHANDLE handle,
                                       SDBError& error) const {
    // Five state characters plus the terminator. When the handle is null or has no record, error
    // keeps what it already holds.
    SQLCHAR state[6] = {};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (handle != SQL_NULL_HANDLE && Ok(SQLGetDiagRec(handleType, handle, 1, state, &native,
                                                      message, sizeof message, &length))) {
        error.sqlState = reinterpret_cast<char*>(state);
        error.message = reinterpret_cast<char*>(message);
    }
}

// Frees each child handle before its parent and resets it to null, so calling this twice does no
// harm. With autocommit off, the rollback ends the open transaction before disconnecting.
void CMessageTableConnection::release() {
    if (m_hstmt != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
        m_hstmt = SQL_NULL_HSTMT;
    }
    if (m_hdbc != SQL_NULL_HDBC) {
        if (m_loggedIn) {
            // Nothing was written; ending the read transaction lets the driver log off.
            SQLEndTran(SQL_HANDLE_DBC, m_hdbc, SQL_ROLLBACK);
            SQLDisconnect(m_hdbc);
            m_loggedIn = false;
        }
        SQLFreeHandle(SQL_HANDLE_DBC, m_hdbc);
        m_hdbc = SQL_NULL_HDBC;
    }
    if (m_henv != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_henv);
        m_henv = SQL_NULL_HENV;
    }
}

int CMessageTableConnection::readTypes(const RowSink& sink, SDBError& error) {
    release();
    // Cleared so that fields from an earlier call never describe this one.
    error = SDBError{};
    int result = -1;
    do {
        if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_henv))) {
            // Reset so that release never frees a value left by the failed allocation.
            m_henv = SQL_NULL_HENV;
            error.message = "cannot allocate an ODBC environment";
            break;
        }
        SQLSetEnvAttr(m_henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, m_henv, &m_hdbc))) {
            m_hdbc = SQL_NULL_HDBC;
            // No connection handle exists, so the diagnostic comes from the environment.
            diagnose(SQL_HANDLE_ENV, m_henv, error);
            break;
        }
        SQLSetConnectAttr(m_hdbc, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        SQLSetConnectAttr(m_hdbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
        if (!Ok(SQLDriverConnect(m_hdbc, nullptr, reinterpret_cast<SQLCHAR*>(m_connectString),
                                 SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
            diagnose(SQL_HANDLE_DBC, m_hdbc, error);
            break;
        }
        m_loggedIn = true;

        // Failures from here on carry the query text; it is cleared again only on success.
        error.statement = kStatement;
        if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, m_hdbc, &m_hstmt))) {
            m_hstmt = SQL_NULL_HSTMT;
            diagnose(SQL_HANDLE_DBC, m_hdbc, error);
            break;
        }
        // Column-wise arrays of 50 rows, read-only cursor.
        int32_t numbers[kRowsPerFetch] = {};
        int32_t types[kRowsPerFetch] = {};
        int32_t typeLoggings[kRowsPerFetch] = {};
        SQLLEN indicators[3][kRowsPerFetch] = {};
        SQLUSMALLINT status[kRowsPerFetch] = {};
        SQLULEN fetched = 0;
        SQLSetStmtAttr(m_hstmt, SQL_ATTR_CONCURRENCY,
                       reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
        SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_BIND_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        // With 120 rows, the fetches return 50, 50 and 20 rows, and fetched is set each time.
        if (!Ok(SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_ARRAY_SIZE,
                               reinterpret_cast<SQLPOINTER>(kRowsPerFetch), 0)) ||
            !Ok(SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)) ||
            !Ok(SQLSetStmtAttr(m_hstmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0))) {
            diagnose(SQL_HANDLE_STMT, m_hstmt, error);
            break;
        }
        int32_t* columns[3] = {numbers, types, typeLoggings};
        // Names the column whose bind failed, in error.variable.
        static const char* const kVariables[3] = {"number", "type", "typeLogging"};
        bool bound = true;
        for (SQLUSMALLINT c = 0; c < 3 && bound; ++c) {
            if (!Ok(SQLBindCol(m_hstmt, c + 1, SQL_C_SLONG, columns[c], sizeof(int32_t),
                               indicators[c]))) {
                diagnose(SQL_HANDLE_STMT, m_hstmt, error);
                error.variable = kVariables[c];
                bound = false;
            }
        }
        if (!bound)
            break;
        if (!Ok(SQLExecDirect(m_hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kStatement)),
                              SQL_NTS))) {
            diagnose(SQL_HANDLE_STMT, m_hstmt, error);
            break;
        }
        SQLRETURN rc;
        while (Ok(rc = SQLFetch(m_hstmt))) {
            // Also bounded by the array size, so a larger fetched count cannot index past the
            // arrays.
            for (SQLULEN i = 0; i < fetched && i < kRowsPerFetch; ++i) {
                if (status[i] != SQL_ROW_SUCCESS && status[i] != SQL_ROW_SUCCESS_WITH_INFO)
                    continue;
                auto value = [&](int c) {
                    // An SQL NULL column reaches the sink as 0.
                    return indicators[c][i] == SQL_NULL_DATA ? 0 : columns[c][i];
                };
                sink(value(0), value(1), value(2));
            }
        }
        // Only SQL_NO_DATA means every row was read; rows already handed to the sink stay handed
        // over.
        if (rc != SQL_NO_DATA) {
            diagnose(SQL_HANDLE_STMT, m_hstmt, error);
            break;
        }
        SQLCloseCursor(m_hstmt);
        error.statement.clear();
        result = 0;
    } while (false);
    // Runs on both the success and failure paths, logging off before returning.
    release();
    return result;
}
