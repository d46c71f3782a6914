// An ODBC statement handle that lives for one operation.
#pragma once

#include <sql.h>
#include <sqlext.h>

// Owns one statement handle and frees it on release or destruction.
class COdbcStatement {
  public:
    COdbcStatement() = default;
    ~COdbcStatement() { release(); }
    COdbcStatement(const COdbcStatement&) = delete;
    COdbcStatement& operator=(const COdbcStatement&) = delete;

    // Allocates a handle on the connection (freeing an earlier one); SQL_INVALID_HANDLE when
    // there is no connection.
    SQLRETURN allocate(SQLHDBC connection);

    // Frees the handle, if any.
    void release();

    // The handle, null when none is allocated.
    SQLHSTMT handle() const { return m_handle; }

  private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT; // allocated handle or null
};
