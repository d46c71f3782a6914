/*
 * Keeps heap copies of the login texts, allocates the ODBC environment and connection handles in
 * connect, and frees them in release, which both the destructor and every new connect call first.
 * succeeded records each return code passed through it, so lastReturnCode reports the latest
 * checked step. After a failed SQLConnect, the first diagnostic record of the connection handle is
 * copied into the fixed sqlState and message buffers.
 */
#include "db/DBconnection.h"

#include <cstring>
#include <new>

namespace {

// A heap copy of text into slot; 0, or -1 when text is null or memory is short.
int CopyInto(std::unique_ptr<char[]>& slot, const char* text) {
    // A null text returns -1 and leaves the slot as it was, so an earlier value stays in use.
    if (!text)
        return -1;
    const std::size_t n = std::strlen(text);
    // nothrow new turns a short allocation into -1 instead of an exception; the slot is replaced
    // only once the whole copy exists.
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (!copy)
        return -1;
    std::memcpy(copy.get(), text, n + 1);
    slot = std::move(copy);
    return 0;
}

// An unset text is passed to SQLConnect as a null pointer with length 0.
SQLSMALLINT Length(const std::unique_ptr<char[]>& text) {
    return text ? static_cast<SQLSMALLINT>(std::strlen(text.get())) : 0;
}

SQLCHAR* Chars(const std::unique_ptr<char[]>& text) {
    return reinterpret_cast<SQLCHAR*>(text.get());
}

} // namespace

CDBconnection::~CDBconnection() {
    release();
}

int CDBconnection::setDataSource(const char* dataSource) {
    return CopyInto(m_dataSource, dataSource);
}

int CDBconnection::setUser(const char* user) {
    return CopyInto(m_user, user);
}

int CDBconnection::setPassword(const char* password) {
    return CopyInto(m_password, password);
}

bool CDBconnection::succeeded(SQLRETURN rc) {
    m_lastRc = rc;
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

void CDBconnection::release() {
    // Only a successful login is disconnected; handles that were allocated without logging in go
    // straight to being freed.
    if (m_hdbc != SQL_NULL_HDBC && m_loggedIn) {
        // A disconnect refused because of an open transaction commits it and tries again.
        if (SQLDisconnect(m_hdbc) == SQL_ERROR) {
            SQLEndTran(SQL_HANDLE_DBC, m_hdbc, SQL_COMMIT);
            SQLDisconnect(m_hdbc);
        }
        m_loggedIn = false;
    }
    // The connection handle is freed before the environment it was allocated from.
    if (m_hdbc != SQL_NULL_HDBC) {
        SQLFreeHandle(SQL_HANDLE_DBC, m_hdbc);
        m_hdbc = SQL_NULL_HDBC;
    }
    if (m_henv != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_henv);
        m_henv = SQL_NULL_HENV;
    }
}

int CDBconnection::connect() {
    release(); // a second connect starts afresh instead of leaking the first handles
    // Cleared so that sqlState and message stay empty unless this attempt fails.
    m_sqlState[0] = '\0';
    m_message[0] = '\0';
    m_nativeError = 0;
    m_messageLength = 0;

    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_henv))) {
        m_henv = SQL_NULL_HENV;
        return -1;
    }
    // ODBC 3 behaviour must be set on the environment before a connection handle can be allocated
    // from it.
    if (!succeeded(SQLSetEnvAttr(m_henv, SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        release();
        return -1;
    }
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, m_henv, &m_hdbc))) {
        m_hdbc = SQL_NULL_HDBC;
        release();
        return -1;
    }
    // Both timeouts are 10 seconds; their return codes are not passed through succeeded, so
    // m_lastRc keeps the code of the allocation.
    SQLSetConnectAttr(m_hdbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    SQLSetConnectAttr(m_hdbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);

    if (succeeded(SQLConnect(m_hdbc, Chars(m_dataSource), Length(m_dataSource), Chars(m_user),
                             Length(m_user), Chars(m_password), Length(m_password)))) {
        m_loggedIn = true;
        return 0;
    }

    // Only record 1 is read, and its text is cut to the 100-byte buffer; m_lastRc still holds
    // SQLConnect's code.
    SQLGetDiagRec(SQL_HANDLE_DBC, m_hdbc, 1, m_sqlState, &m_nativeError, m_message,
                  sizeof m_message, &m_messageLength);
    return -1;
}
