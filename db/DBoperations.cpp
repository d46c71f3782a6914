/*
 * Every query takes the same path: allocate a fresh statement handle on m_hdbc, bind result
 * columns to local buffers, execute a text built with snprintf, fetch, release. Any failing step
 * goes to fail, which writes a dump line, may write to standard error depending on the failure
 * counter, and frees the handle. connect must succeed first: it replaces the connection, preloads
 * message numbers into the duplicate filter and, when the driver's database name is an existing
 * file, also opens that file with SQLite. m_lastRc always holds the latest checked ODBC code,
 * which fail and diagnostic read.
 */
#include "db/DBoperations.h"

#include "db/SqlText.h"
#include "db/Utf8Text.h"
#include "platform/Paths.h"
#include "platform/StandardError.h"

#include <QtGlobal>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Step codes of the dump lines.
constexpr int kStepAllocate = 506;
constexpr int kStepBind = 508;
constexpr int kStepExecute = 505;
constexpr int kStepCountColumns = 509;

// Statement texts are built with snprintf into buffers of these sizes, so a longer text is cut at
// the buffer end.
constexpr std::size_t kStatementSize = 1000;
constexpr std::size_t kTokenStatementSize = 400;
constexpr std::size_t kMessageTextSize = 400;
constexpr std::size_t kMaxStoredText = 400;
// Passed to the duplicate filter only after the message numbers have been preloaded.
constexpr int32_t kDuplicateWindow = 10000;
// Milliseconds, as sqlite3_busy_timeout takes them.
constexpr int kSqliteBusyTimeout = 10000;

// Removes const only to match the ODBC signature that takes SQLCHAR*.
SQLCHAR* Sql(const char* text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

// True when the name is an existing regular file: only then is the database a file.
bool IsDatabaseFile(const std::string& name) {
    // An empty name is rejected before stat; directories and other non-regular entries give false.
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// A null instance name becomes empty, and any name is cut to 31 characters for the dump file and
// messages.
CDBoperations::CDBoperations(const char* instanceName)
    : m_translator(std::make_unique<CTranslateChar>("translate.bin")),
      m_instanceName(db::CutText(instanceName ? instanceName : "", 31)) {
    m_dump.setInstanceName(m_instanceName);
}

// Explicit order: the statement handle is released before its connection is freed, and the SQLite
// handle is closed last.
CDBoperations::~CDBoperations() {
    m_statement.release();
    m_connection.reset();
    m_sqlite.reset();
}

bool CDBoperations::succeeded(SQLRETURN rc) {
    m_lastRc = rc;
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The prefix joins step and return code, e.g. step 505 with SQL_ERROR (-1) gives "505 (-1): ",
// while SQL_NO_DATA gives "505: (SQL_NO_DATA): ".
int CDBoperations::fail(int step, const char* statement) {
    char prefix[64];
    if (m_lastRc == SQL_NO_DATA)
        std::snprintf(prefix, sizeof prefix, "%d: (SQL_NO_DATA): ", step);
    else
        std::snprintf(prefix, sizeof prefix, "%d (%d): ", step, m_lastRc);
    m_errorPrefix = prefix;
    writeDebug(prefix);
    if (statement && *statement)
        writeDebug(statement);
    writeDebug("\n");
    // Without a connection its failure was told already; every statement fails alike.
    std::string state, message;
    if (m_hdbc != SQL_NULL_HDBC)
        diagnostic(&state, &message);
    const std::string text = statement ? statement : "";
    // n is the value m_failures.Count returns for this state, message and text: 1 writes the full
    // two-line report, a larger value writes a one-line tally, and 0, which is also the case
    // without a connection, writes nothing.
    if (const uint64_t n =
            m_hdbc == SQL_NULL_HDBC ? 0 : m_failures.Count(db::FailureKind(state, message, text))) {
        const std::string said = "[" + state + "] " + message;
        if (n == 1) {
            // Two lines, each with its priority: the journal takes every line as an entry.
            platform::WriteStandardError("ERROR: Database " + m_instanceName +
                                             ": a statement failed: " + said + "\n",
                                         platform::Priority::Error);
            platform::WriteStandardError("Database " + m_instanceName + ": " +
                                             db::CutText(text, 200) + "\n",
                                         platform::Priority::Error);
        } else
            platform::WriteStandardError("ERROR: Database " + m_instanceName + ": " +
                                             std::to_string(n) +
                                             " statements have failed like this: " + said + "\n",
                                         platform::Priority::Error);
    }
    // Released only after diagnostic, because diagnostic reads the record from this statement
    // handle.
    m_statement.release();
    return -1;
}

void CDBoperations::diagnostic(std::string* sqlState, std::string* message) {
    SQLCHAR state[6] = {};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // The statement handle's record is read when one is allocated; otherwise the connection
    // handle's record is used.
    const SQLHANDLE statement = m_statement.handle();
    const SQLRETURN rc =
        statement != SQL_NULL_HSTMT
            ? SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &native, text, sizeof text,
                            &length)
            : SQLGetDiagRec(SQL_HANDLE_DBC, m_hdbc, 1, state, &native, text, sizeof text, &length);
    // Without a record, the five-dash state keeps the usual SQLSTATE width, and the message tells
    // "no data" apart from other failures.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        *sqlState = reinterpret_cast<char*>(state);
        *message = reinterpret_cast<char*>(text);
    } else {
        *sqlState = "-----";
        *message = m_lastRc == SQL_NO_DATA ? "no data" : "no diagnostic from the driver";
    }
}

void CDBoperations::writeDebug(const char* text) {
    m_dump.write(text);
}

// SQL_C_ULONG fills the 32-bit unsigned target.
bool CDBoperations::bindUnsigned(SQLUSMALLINT column, uint32_t* target, SQLLEN* indicator) {
    return succeeded(
        SQLBindCol(m_statement.handle(), column, SQL_C_ULONG, target, sizeof *target, indicator));
}

bool CDBoperations::bindText(SQLUSMALLINT column, char* target, SQLLEN size, SQLLEN* indicator) {
    return succeeded(SQLBindCol(m_statement.handle(), column, SQL_C_CHAR, target, size, indicator));
}

bool CDBoperations::execute(const char* statement) {
    return succeeded(SQLExecDirect(m_statement.handle(), Sql(statement), SQL_NTS));
}

int CDBoperations::connect(const char* dsn, const char* user, const char* password,
                           const char* name) {
    // A null login text is rejected before any existing connection is touched.
    if (!dsn || !user || !password)
        return -1;
    // The old statement handle, m_hdbc and the SQLite handle are cleared before the old connection
    // is replaced, so no handle from the earlier login stays in use.
    m_statement.release();
    m_hdbc = SQL_NULL_HDBC;
    m_sqlite.reset();
    m_connection = std::make_unique<CDBconnection>();
    if (m_connection->setDataSource(dsn) != 0 || m_connection->setUser(user) != 0 ||
        m_connection->setPassword(password) != 0)
        return -1;
    // A failed login is only a warning; m_lastRc takes the connection's code so lastReturnCode
    // reports it.
    if (m_connection->connect() != 0) {
        m_lastRc = m_connection->lastReturnCode();
        // A warning: the logger goes on with its defaults.
        platform::WriteStandardError("Database " + m_instanceName + ": cannot connect to " + dsn +
                                         ": [" + m_connection->sqlState() + "] " +
                                         m_connection->message() + "\n",
                                     platform::Priority::Warning);
        return -1;
    }
    m_hdbc = m_connection->handle();
    if (m_hdbc == SQL_NULL_HDBC)
        return -1;
    // The new name applies only after a successful login.
    if (name) {
        m_instanceName = db::CutText(name, 31);
        m_dump.setInstanceName(m_instanceName);
    }
    buildSpecialCharacterTable();

    // A failed load returns -1 with the connection still logged in and m_hdbc set; the window is
    // then not set and the file is not opened.
    if (loadMessageNumbers() != 0)
        return -1;
    m_duplicates.setWindow(kDuplicateWindow);
    openSqliteFile();
    return 0;
}

int CDBoperations::loadMessageNumbers() {
    static const char* const kStatement =
        "SELECT number FROM messages WHERE lang=3 ORDER BY number";
    uint32_t number = 0;
    SQLLEN indicator = 0;
    if (!succeeded(m_statement.allocate(m_hdbc)))
        return fail(kStepAllocate, kStatement);
    if (!bindUnsigned(1, &number, &indicator))
        return fail(kStepBind, kStatement);
    if (!execute(kStatement))
        return fail(kStepExecute, kStatement);
    // Each fetch overwrites the bound number; the loop ends on SQL_NO_DATA and on an error alike,
    // and either way returns 0.
    while (succeeded(SQLFetch(m_statement.handle())))
        m_duplicates.preload(static_cast<int32_t>(number));
    m_statement.release();
    return 0;
}

void CDBoperations::openSqliteFile() {
    char name[1000] = {};
    SQLSMALLINT length = 0;
    // Reading one byte less than the buffer keeps the zeroed last byte as a terminator; only a
    // plain SQL_SUCCESS is used, so a truncated name is skipped.
    const SQLRETURN rc = SQLGetInfo(m_hdbc, SQL_DATABASE_NAME, name, sizeof name - 1, &length);
    m_lastRc = rc;
    if (rc != SQL_SUCCESS)
        return;
    // A server database has a name but no file; only a file is opened directly.
    const std::string path = platform::NativePath(name);
    if (!IsDatabaseFile(path))
        return;
    sqlite3_initialize();
    // The handle is kept even when the open fails, since SQLite may return one that must still be
    // closed; reset with sqlite3_close as deleter does that.
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    m_sqlite.reset(handle);
    // A file that this process may not write is opened for reading alone: nothing the logger
    // says would be stored, which is no success.
    const bool readOnly = opened == SQLITE_OK && sqlite3_db_readonly(handle, "main") == 1;
    if (opened != SQLITE_OK || readOnly) {
        // The text comes from the read-only state, from the handle's own message when there is a
        // handle, and otherwise from the open's return code.
        platform::WriteStandardError("SQLite specific, " + m_instanceName +
                                         ": Can't open database " + name + ": " +
                                         (readOnly ? sqlite3_errstr(SQLITE_READONLY)
                                          : handle ? sqlite3_errmsg(handle)
                                                   : sqlite3_errstr(opened)) +
                                         "\n",
                                     platform::Priority::Warning);
        m_sqlite.reset();
        return;
    }
    platform::WriteStandardError("SQLite specific, " + m_instanceName + ": Opened database " +
                                 name + " successfully\n");
    // A failed busy timeout is only a warning; the handle stays open.
    if (sqlite3_busy_timeout(handle, kSqliteBusyTimeout) == SQLITE_OK)
        platform::WriteStandardError("SQLite specific, " + m_instanceName + ": Setting timeout " +
                                     std::to_string(kSqliteBusyTimeout) + "ms for database " +
                                     name + "\n");
    else
        platform::WriteStandardError("SQLite specific, " + m_instanceName +
                                         ": Can't set timeout for database " + name + ": " +
                                         sqlite3_errmsg(handle) + "\n",
                                     platform::Priority::Warning);
}

char* CDBoperations::getMessageText(int32_t number, int32_t language) {
    char statement[kStatementSize];
    std::snprintf(statement, sizeof statement,
                  "select mess from messages where lang = %d and number = %d", language, number);
    // Zeroed so a row with no data leaves an empty text.
    char mess[kMessageTextSize] = {};
    SQLLEN indicator = 0;
    if (!succeeded(m_statement.allocate(m_hdbc))) {
        fail(kStepAllocate, statement);
        return nullptr;
    }
    if (!bindText(1, mess, sizeof mess, &indicator)) {
        fail(kStepBind, statement);
        return nullptr;
    }
    if (!execute(statement)) {
        fail(kStepExecute, statement);
        return nullptr;
    }
    // A text longer than the column buffer arrives cut (success with information) and is used.
    const SQLRETURN fetched = SQLFetch(m_statement.handle());
    m_lastRc = fetched;
    // A missing row or a failed fetch yields this error text rather than null; only failures
    // before the fetch return null.
    if (fetched != SQL_SUCCESS && fetched != SQL_SUCCESS_WITH_INFO)
        std::snprintf(mess, sizeof mess,
                      "**** Error retrieving message no: %d from database ****\r\n", number);
    else if (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof mess))
        mess[Utf8CutLength(mess, std::strlen(mess))] = '\0'; // cut by the driver at a byte
    m_statement.release();

    // Zero-filled, 400 bytes; CopyCut fits the text into it and the caller releases it with free.
    char* result = static_cast<char*>(std::calloc(kMessageTextSize, 1));
    if (!result)
        return nullptr;
    // Only language 3 goes through the translator loaded from translate.bin; other languages pass
    // through toUtf8Text.
    if (language == 3)
        db::CopyCut(result, kMessageTextSize, m_translator->translate(mess));
    else
        db::CopyCut(result, kMessageTextSize, toUtf8Text(mess).c_str());
    return result;
}

int CDBoperations::getMessageLogTypes(int32_t number, int32_t* type, int32_t* typeLogging) {
    // Zeroed first so the outputs read 0 after any failure.
    if (type)
        *type = 0;
    if (typeLogging)
        *typeLogging = 0;
    char statement[kStatementSize];
    std::snprintf(statement, sizeof statement,
                  "select type,typeLogging from messages where number = %d", number);
    uint32_t columnType = 0, columnTypeLogging = 0;
    SQLLEN indicators[2] = {};
    if (!succeeded(m_statement.allocate(m_hdbc)))
        return fail(kStepAllocate, statement);
    // Both bindings report as 506, as the suite's other gateways do.
    if (!bindUnsigned(1, &columnType, &indicators[0]))
        return fail(kStepAllocate, statement);
    if (!bindUnsigned(2, &columnTypeLogging, &indicators[1]))
        return fail(kStepAllocate, statement);
    if (!execute(statement))
        return fail(kStepExecute, statement);
    // A message number with no row fails here and is reported as step 505 with the SQL_NO_DATA
    // prefix.
    if (!succeeded(SQLFetch(m_statement.handle())))
        return fail(kStepExecute, statement);
    m_statement.release();
    if (type)
        *type = static_cast<int32_t>(columnType);
    if (typeLogging)
        *typeLogging = static_cast<int32_t>(columnTypeLogging);
    return 0;
}

int CDBoperations::getVersion(int32_t* version, char** versionName) {
    // Without a connection it returns -1 without writing a dump line.
    if (m_hdbc == SQL_NULL_HDBC)
        return -1;
    static const char* const kStatement =
        "SELECT current_version,current_versionname FROM orm_version";
    uint32_t number = 0;
    char name[200] = {};
    SQLLEN indicators[2] = {};
    if (!succeeded(m_statement.allocate(m_hdbc)))
        return fail(kStepAllocate, kStatement);
    if (!bindUnsigned(1, &number, &indicators[0]))
        return fail(kStepAllocate, kStatement);
    if (!bindText(2, name, sizeof name, &indicators[1]))
        return fail(kStepBind, kStatement);
    if (!execute(kStatement))
        return fail(kStepExecute, kStatement);
    SQLSMALLINT columns = 0;
    // A failure to count the columns is reported as step 509.
    if (!succeeded(SQLNumResultCols(m_statement.handle(), &columns)))
        return fail(kStepCountColumns, kStatement);
    bool found = false;
    uint32_t lastNumber = 0;
    std::string lastName;
    // Each row overwrites the last, so the last fetched row is returned; a NULL name becomes
    // empty.
    while (succeeded(SQLFetch(m_statement.handle()))) {
        found = true;
        lastNumber = number;
        lastName = indicators[1] == SQL_NULL_DATA ? "" : name;
    }
    m_statement.release();
    if (!found)
        return -1;
    if (version)
        *version = static_cast<int32_t>(lastNumber);
    // strdup allocates with malloc, so the caller releases the name with free.
    if (versionName)
        *versionName = strdup(lastName.c_str());
    return 0;
}

int CDBoperations::lookUpValueId(const char* table, int32_t valueId, bool& failed) {
    char statement[kTokenStatementSize];
    std::snprintf(statement, sizeof statement, "select id from %s where id ='%i'", table, valueId);
    uint32_t id = 0;
    SQLLEN indicator = 0;
    // failed separates a database failure (true, -1) from a missing row (false, -1).
    failed = false;
    if (!succeeded(m_statement.allocate(m_hdbc))) {
        failed = true;
        fail(kStepAllocate, statement);
        return -1;
    }
    if (!bindUnsigned(1, &id, &indicator)) {
        failed = true;
        fail(kStepBind, statement);
        return -1;
    }
    int32_t result = -1;
    // Only a plain success is fetched; anything else just leaves the id unknown.
    const SQLRETURN rc = SQLExecDirect(m_statement.handle(), Sql(statement), SQL_NTS);
    m_lastRc = rc;
    // An execution that does not return plain SQL_SUCCESS, including an error, gives -1 with
    // failed still false and writes no dump line.
    if (rc == SQL_SUCCESS && succeeded(SQLFetch(m_statement.handle())))
        result = static_cast<int32_t>(id);
    m_statement.release();
    return result;
}

int CDBoperations::getTokenValue(const char* name, STokenValue* out) {
    if (!name || !out)
        return -1;
    qDebug("Get token %s", name);
    int32_t valueId = -1;

    char statement[kTokenStatementSize];
    // The name is quoted before formatting, and upper() is applied inside the statement.
    std::snprintf(statement, sizeof statement,
                  "select value_id from token_value where token=upper('%s')",
                  db::QuoteSqlText(name).c_str());
    uint32_t column = 0;
    SQLLEN indicator = 0;
    if (!succeeded(m_statement.allocate(m_hdbc)))
        return fail(kStepAllocate, statement);
    if (!bindUnsigned(1, &column, &indicator))
        return fail(kStepBind, statement);
    if (!execute(statement))
        return fail(kStepExecute, statement);
    const SQLRETURN fetched = SQLFetch(m_statement.handle());
    if (!succeeded(fetched)) {
        // An unknown token returns -1 quietly; other fetch failures are reported as step 505.
        if (fetched == SQL_NO_DATA) {
            m_statement.release();
            return -1;
        }
        return fail(kStepExecute, statement);
    }
    valueId = static_cast<int32_t>(column);
    m_statement.release();

    bool failed = false;
    // Any database failure in the three look-ups returns -1; an id in several tables takes float
    // first, then integer, then text.
    const int32_t floatId = lookUpValueId("float_values", valueId, failed);
    if (failed)
        return -1;
    const int32_t integerId = lookUpValueId("integer_values", valueId, failed);
    if (failed)
        return -1;
    const int32_t textId = lookUpValueId("varchar_values", valueId, failed);
    if (failed)
        return -1;

    const char* table = nullptr;
    int32_t kind = 0;
    if (floatId == valueId) {
        table = "float_values";
        kind = 1;
    } else if (integerId == valueId) {
        table = "integer_values";
        kind = 2;
    } else if (textId == valueId) {
        table = "varchar_values";
        kind = 3;
    } else {
        // An id found in no value table returns 0 and leaves out untouched.
        return 0;
    }
    std::snprintf(statement, sizeof statement, "select value from %s where id='%i'", table,
                  valueId);
    double floatValue = 0;
    uint32_t intValue = 0;
    // Sized like the output field so the bound column and the copy agree.
    char textValue[sizeof out->textValue] = {};
    if (!succeeded(m_statement.allocate(m_hdbc)))
        return fail(kStepAllocate, statement);
    bool bound = false;
    if (kind == 1)
        bound = succeeded(SQLBindCol(m_statement.handle(), 1, SQL_C_DOUBLE, &floatValue,
                                     sizeof floatValue, &indicator));
    else if (kind == 2)
        bound = bindUnsigned(1, &intValue, &indicator);
    else
        bound = bindText(1, textValue, sizeof textValue, &indicator);
    if (!bound)
        return fail(kStepBind, statement);
    if (!execute(statement))
        return fail(kStepExecute, statement);
    // The fetch result is not checked: a missing row sets kind with a zero number or empty text.
    m_lastRc = SQLFetch(m_statement.handle());
    m_statement.release();

    out->kind = kind;
    if (kind == 1)
        out->floatValue = floatValue;
    else if (kind == 2)
        out->intValue = static_cast<int32_t>(intValue);
    else
        db::CopyCut(out->textValue, sizeof out->textValue, textValue);
    return 0;
}

// A stored integer 0, a missing token and a non-integer token all give 0.
int32_t CDBoperations::getTokenInt(const char* name) {
    STokenValue value{};
    if (getTokenValue(name, &value) == 0 && value.kind == 2)
        return value.intValue;
    return 0;
}

int32_t CDBoperations::insertArrivedMessage(int32_t date, int32_t hhmmss, int32_t ms,
                                            int32_t number, const std::string& text,
                                            bool timeOnly) {
    // admit returns the millisecond value to store, or 0 to suppress a repeat, in which case
    // nothing is written.
    const int32_t t = m_duplicates.admit(db::MillisecondOfDay(hhmmss, ms), number, text, timeOnly);
    if (t == 0)
        return 0;
    char statement[kStatementSize];
    std::snprintf(statement, sizeof statement,
                  "INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,number) values "
                  "(%d,%d,%d)",
                  date, t, number);
    if (!succeeded(m_statement.allocate(m_hdbc))) {
        // Only failed arrivedMessages rows are counted; the counter is atomic so any thread may
        // read it through failedWrites.
        m_failedWrites.fetch_add(1, std::memory_order_relaxed);
        return fail(kStepAllocate, statement);
    }
    if (!execute(statement)) {
        m_failedWrites.fetch_add(1, std::memory_order_relaxed);
        return fail(kStepExecute, statement);
    }
    m_statement.release();
    return t;
}

int CDBoperations::insertArrivedMessageText(int32_t date, int32_t ms, int32_t /*number*/,
                                            int32_t language, const std::string& text) {
    // The text is cut to 400 before quoting, so the quoted form may be longer than 400.
    const std::string quoted = db::QuoteSqlText(db::CutText(text, kMaxStoredText));
    char statement[kStatementSize];
    std::snprintf(statement, sizeof statement,
                  "INSERT INTO arrivedMessagesString(dateYYYYMMDD,millisecSinceMidnight,lang,mess) "
                  "values (%d,%d,%d,'%s')",
                  date, ms, language, quoted.c_str());
    if (!succeeded(m_statement.allocate(m_hdbc)))
        return fail(kStepAllocate, statement);
    if (!execute(statement))
        return fail(kStepExecute, statement);
    m_statement.release();
    return 0;
}

int CDBoperations::getLoggingParameters(const char* user, SLoggingParam* out) {
    if (!user || !out)
        return -1;
    char statement[kStatementSize];
    std::snprintf(statement, sizeof statement,
                  "SELECT logging_enabled, logging_selected, dir_value_enabled, dir_value, "
                  "file_value, browse_enabled, browse_selected, line_interval_value_enabled, "
                  "line_interval_value, apply_enabled, apply_selected FROM daduvavu_param, users "
                  "WHERE users.name = '%s' AND users.id = daduvavu_param.id ",
                  db::QuoteSqlText(user).c_str());
    // The row is filled locally so out is written only after bind, execute and fetch all succeed.
    SLoggingParam row{};
    SQLLEN indicators[11] = {};
    if (!succeeded(m_statement.allocate(m_hdbc)))
        return fail(kStepAllocate, statement);
    const bool bound =
        bindUnsigned(1, &row.logging_enabled, &indicators[0]) &&
        bindUnsigned(2, &row.logging_selected, &indicators[1]) &&
        bindUnsigned(3, &row.dir_value_enabled, &indicators[2]) &&
        bindText(4, row.dir_value, sizeof row.dir_value, &indicators[3]) &&
        bindText(5, row.file_value, sizeof row.file_value, &indicators[4]) &&
        bindUnsigned(6, &row.browse_enabled, &indicators[5]) &&
        bindUnsigned(7, &row.browse_selected, &indicators[6]) &&
        bindUnsigned(8, &row.line_interval_value_enabled, &indicators[7]) &&
        bindText(9, row.line_interval_value, sizeof row.line_interval_value, &indicators[8]) &&
        bindUnsigned(10, &row.apply_enabled, &indicators[9]) &&
        bindUnsigned(11, &row.apply_selected, &indicators[10]);
    if (!bound)
        return fail(kStepBind, statement);
    if (!execute(statement))
        return fail(kStepExecute, statement);
    // A user without a parameter row is reported as a failed step 505.
    if (!succeeded(SQLFetch(m_statement.handle())))
        return fail(kStepExecute, statement);
    m_statement.release();
    *out = row;
    return 0;
}

// The function-local static is built on the first call, which reads translate.bin then, and is
// destroyed at process exit.
CDBoperations& TheDBoperations() {
    static CDBoperations instance("DAXLog");
    return instance;
}
