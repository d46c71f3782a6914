// The operations connection to the suite database: ODBC environment, connection and login data.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>

// Connects and disconnects only; statements run on handle() elsewhere.
class CDBconnection {
  public:
    CDBconnection() = default;
    // Logs off and releases both handles and the login texts.
    virtual ~CDBconnection();
    CDBconnection(const CDBconnection&) = delete;
    CDBconnection& operator=(const CDBconnection&) = delete;

    // Data source name; 0, or -1 when null or not copied. Replaces an earlier one.
    int setDataSource(const char* dataSource);
    // User name; as setDataSource.
    int setUser(const char* user);
    // Password; as setDataSource.
    int setPassword(const char* password);

    // Logs in to the data source; 0, or -1 with the diagnostic kept.
    int connect();

    // The ODBC connection handle; null before connect.
    SQLHDBC handle() const { return m_hdbc; }

    // SQLSTATE of a failed login, empty otherwise.
    const char* sqlState() const { return reinterpret_cast<const char*>(m_sqlState); }
    // Native error of a failed login.
    int32_t nativeError() const { return m_nativeError; }
    // Driver message of a failed login, empty otherwise.
    const char* message() const { return reinterpret_cast<const char*>(m_message); }
    // ODBC return code of the last call.
    int32_t lastReturnCode() const { return m_lastRc; }

  private:
    // Stores the return code; true for success and success with information.
    bool succeeded(SQLRETURN rc);
    // Logs off (committing an open transaction) and releases both handles.
    void release();

    SQLHENV m_henv = SQL_NULL_HENV;       // environment, allocated by connect
    int32_t m_lastRc = 0;                 // return code of the last call
    SQLHDBC m_hdbc = SQL_NULL_HDBC;       // connection, allocated by connect
    SQLCHAR m_sqlState[6] = {};           // state of diagnostic record 1 after a failed login
    SQLINTEGER m_nativeError = 0;         // native error of that record
    SQLSMALLINT m_messageLength = 0;      // length reported for the message
    SQLCHAR m_message[100] = {};          // message text of that record
    std::unique_ptr<char[]> m_dataSource; // DSN copy
    std::unique_ptr<char[]> m_user;       // user copy
    std::unique_ptr<char[]> m_password;   // password copy
    bool m_loggedIn = false;              // the last login succeeded
};
