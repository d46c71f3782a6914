// The program's gateway for SQL statements against the suite database.
#pragma once

#include "db/DBconnection.h"
#include "db/DumpFile.h"
#include "db/DuplicateFilter.h"
#include "db/FailureReport.h"
#include "db/LoggingParam.h"
#include "db/OdbcStatement.h"
#include "db/TokenValue.h"
#include "db/TranslateChar.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Runs each statement on a handle of its own, maps rows into plain values and reports failed
// steps in the debug dump file; never throws.
class CDBoperations {
  public:
    // Reads "translate.bin" from the working directory; no database access.
    explicit CDBoperations(const char* instanceName);
    // Logs off, closes the direct SQLite handle and the dump file.
    virtual ~CDBoperations();
    CDBoperations(const CDBoperations&) = delete;
    CDBoperations& operator=(const CDBoperations&) = delete;

    // Logs in, loads the known message numbers and opens the database file directly when the
    // driver names one; 0 or -1. A non-null name replaces the instance name.
    int connect(const char* dsn, const char* user, const char* password, const char* name);

    // The text of a message, translated for its language, in a malloc'd 400-byte buffer the
    // caller frees; an error text when the row is missing; null on a database failure.
    char* getMessageText(int32_t number, int32_t language);

    // type and typeLogging of a message (both 0 first); 0 or -1.
    int getMessageLogTypes(int32_t number, int32_t* type, int32_t* typeLogging);

    // The database version and its malloc'd name (caller frees); 0 or -1.
    int getVersion(int32_t* version, char** versionName);

    // A token's kind and value; 0 (out untouched when the value is in no value table) or -1.
    int getTokenValue(const char* name, STokenValue* out);

    // A token's integer value, 0 when it is missing or not an integer.
    int32_t getTokenInt(const char* name);

    // Writes the arrivedMessages row of a message unless it repeats within the window;
    // the millisecSinceMidnight written, 0 when suppressed, -1 on failure.
    int32_t insertArrivedMessage(int32_t date, int32_t hhmmss, int32_t ms, int32_t number,
                                 const std::string& text, bool timeOnly);

    // Writes the arrivedMessagesString row (text cut to 400 characters); 0 or -1.
    int insertArrivedMessageText(int32_t date, int32_t ms, int32_t number, int32_t language,
                                 const std::string& text);

    // The logging settings of a user; 0 or -1 (out untouched on failure).
    int getLoggingParameters(const char* user, SLoggingParam* out);

    // Appends the text to this run's debug dump file.
    void writeDebug(const char* text);

    // Native path of this run's dump file, empty before the first failure.
    const std::string& dumpPath() const { return m_dump.path(); }

    // True when connect opened the database file directly.
    bool hasSqliteHandle() const { return m_sqlite != nullptr; }

    // ODBC return code of the most recent call.
    int32_t lastReturnCode() const { return m_lastRc; }

    // System messages whose row could not be written, since the start (any thread may ask).
    uint64_t failedWrites() const { return m_failedWrites.load(std::memory_order_relaxed); }

  private:
    // Stores the return code; true for success and success with information.
    bool succeeded(SQLRETURN rc);
    // Writes the dump line of a failed step, tells the journal (see db::CFailureReport) with
    // the driver's diagnostic, frees the statement handle; returns -1.
    int fail(int step, const char* statement);
    // The driver's diagnostic of the failed step: SQLSTATE and message.
    void diagnostic(std::string* sqlState, std::string* message);
    // Loads the message numbers of language 3 into the duplicate filter; 0 or -1.
    int loadMessageNumbers();
    // Opens the database file named by the driver, when it names one.
    void openSqliteFile();
    // Binds an unsigned 32-bit result column; false on failure.
    bool bindUnsigned(SQLUSMALLINT column, uint32_t* target, SQLLEN* indicator);
    // Binds a character result column of size bytes; false on failure.
    bool bindText(SQLUSMALLINT column, char* target, SQLLEN size, SQLLEN* indicator);
    // Executes a statement text on the current handle; false on failure.
    bool execute(const char* statement);
    // Runs "select id from <table> where id ='<valueId>'" and returns the id or -1.
    int lookUpValueId(const char* table, int32_t valueId, bool& failed);

    std::unique_ptr<CDBconnection> m_connection;  // operations connection
    SQLHDBC m_hdbc = SQL_NULL_HDBC;               // its handle after a successful connect
    COdbcStatement m_statement;                   // handle of the running operation
    int32_t m_lastRc = 0;                         // return code of the last ODBC call
    std::string m_errorPrefix;                    // prefix of the last dump line
    CDuplicateFilter m_duplicates;                // per-number suppression of repeats
    std::unique_ptr<CTranslateChar> m_translator; // codes of language-3 texts
    std::string m_instanceName;                   // dump-file and diagnostic name, <= 31 chars
    CDumpFile m_dump;                             // this run's debug dump file
    db::CFailureReport m_failures;                // what the journal was told of failures
    std::atomic<uint64_t> m_failedWrites{0};      // message rows not written
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> m_sqlite{nullptr, &sqlite3_close}; // direct handle
};

// The process-wide gateway, instance "DAXLog".
CDBoperations& TheDBoperations();
