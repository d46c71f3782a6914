/*
 * Keeps one statement handle, allocated on a connection and freed exactly once.
 */
#include "db/OdbcStatement.h"

SQLRETURN COdbcStatement::allocate(SQLHDBC connection) {
    release();
    if (connection == SQL_NULL_HDBC)
        return SQL_INVALID_HANDLE;
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection, &m_handle);
    // On failure the handle goes back to null, so release will not free it.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        m_handle = SQL_NULL_HSTMT;
    return rc;
}

void COdbcStatement::release() {
    if (m_handle != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
        m_handle = SQL_NULL_HSTMT;
    }
}
