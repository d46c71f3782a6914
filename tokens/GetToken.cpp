/*
 * Serves named settings, each a float, integer or text value (kinds 1, 2 and 3), from an SQLite
 * database through a JSON cache file that several processes share under a byte-range lock on a
 * separate lock file. init opens the missing-token writer and the lock file. It then builds the
 * cache from the database when the cache is absent, or else merges in the tokens it lacks, and
 * finally reads the cache into m_tokens. Every lookup reads the whole cache again under the lock,
 * and a failed lookup queues a line for the missing-token file. setToken writes the database row
 * and the cache under one hold of the lock, and TheTokenStore hands out one shared instance.
 */
#include "tokens/GetToken.h"

#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/TerminationSignals.h"

#include <chrono>
#include <exception>
#include <thread>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Language number that loadFromDatabase and setToken pass to getDescription for each token's
// description.
constexpr int kDescriptionLanguage = 3;
// The give-up warning in LockCache spells this count out in its text, so the two change together.
constexpr int kLockAttempts = 100;
constexpr auto kLockRetryDelay = std::chrono::milliseconds(100);
// getDescription keeps at most this many characters of a description, through QString::left.
constexpr int kMaxDescriptionLength = 399;

void Debug(const QString& text) {
    qDebug("%s", qUtf8Printable(text));
}
void Warn(const QString& text) {
    qWarning("%s", qUtf8Printable(text));
}

// QFile::decodeName turns the native 8-bit path into a QString using the local file-name encoding.
QString QtPath(const std::string& nativePath) {
    return QFile::decodeName(nativePath.c_str());
}

// The cache is shared with the suite's other processes; whoever holds bytes 0..255 of the lock
// file owns it. Waits at most about 10 s for another holder. The file is opened once and kept
// open: opening it again would truncate it, which waits for a frozen disk. A lock file removed
// or replaced meanwhile is opened again, so that the lock is taken where the others take it.
// A process told to end waits no longer: a start would otherwise read token after token, each
// for its full wait, long after the signal (the values it reads are never used).
bool LockCache(platform::FileLock& lock, const std::string& lockPath) {
    // Open runs only when Names reports false for this path; if Open then fails too, no attempt at
    // the lock is made.
    if (!lock.Names(lockPath) && !lock.Open(lockPath)) {
        Warn(QStringLiteral("Error creating handle to new file."));
        return false;
    }
    // failures counts held attempts from 1; the end check comes after the sleep, so the hundredth
    // held attempt still waits 100 ms before giving up.
    for (int failures = 1;; ++failures) {
        std::string error;
        const platform::FileLock::Attempt attempt = lock.TryLock(0, 256, &error);
        if (attempt == platform::FileLock::Attempt::Locked)
            break;
        // Only this way out closes the lock file; giving up and ending on a signal leave it open.
        if (attempt == platform::FileLock::Attempt::Failed) {
            // Not held by anybody: waiting would only delay the same failure.
            Warn(QStringLiteral("File lock failed: ") + QString::fromLocal8Bit(error.c_str()));
            lock.Close();
            return false;
        }
        // Checked between attempts, so a signal that arrives during a sleep stops the wait at the
        // next held attempt.
        if (platform::TerminationSignalArrived()) {
            Debug(QStringLiteral("File lock failed. Not waiting: the process is ending"));
            return false;
        }
        Debug(QStringLiteral("File lock failed. Sleep some"));
        std::this_thread::sleep_for(kLockRetryDelay);
        if (failures == kLockAttempts) {
            Warn(QStringLiteral("File lock failed. Giving up after 100 tries"));
            return false;
        }
    }
    return true;
}

// The cache's lock for a scope, given back at its end with the file kept open.
class CacheLock {
  public:
    // m_lock is declared before m_held, so it is bound before LockCache runs in m_held's
    // initializer; a failed LockCache leaves m_held false, and the destructor then does not
    // unlock.
    CacheLock(platform::FileLock& lock, const std::string& lockPath)
        : m_lock(lock), m_held(LockCache(lock, lockPath)) {}
    ~CacheLock() {
        if (m_held)
            m_lock.Unlock();
    }
    // With copies ruled out, Unlock runs at most once for each successful hold.
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
    // True while the cache is ours.
    bool Held() const { return m_held; }

  private:
    platform::FileLock& m_lock; // the store's lock file
    const bool m_held;          // taken by the constructor
};

// The most missing-token text that waits while the suite's disk is frozen.
constexpr std::size_t kMissingTokensLimit = 256 << 10;

// The cache's "Value" text of a record.
QString ValueText(const STokenRecord& record) {
    // Kind 1 is printed with %g, which keeps six significant digits: 1234567.0 is written as
    // 1.23457e+06 and read back by readCacheLocked as 1234570.
    switch (record.kind) {
    case 1:
        return QString::asprintf("%g", record.floatValue);
    case 2:
        return QString::number(record.integerValue);
    case 3:
        return QString::fromStdString(record.textValue);
    // Any kind other than 1 to 3 writes an empty Value string.
    default:
        return QString();
    }
}

// Runs a one-column statement and keeps the last row's value; false when no row came back.
// A failed statement leaves its error on the query for the caller to check.
bool LastValue(QSqlQuery& query, QVariant& out) {
    // A failed exec leaves any false and out untouched; when several rows come back, each
    // overwrites out, so the last one wins.
    bool any = false;
    if (query.exec()) {
        while (query.next()) {
            out = query.value(0);
            any = true;
        }
    }
    return any;
}

// False, with the error on the debug output, when the token database cannot answer.
bool DatabaseAnswers(const QSqlDatabase& db, const QSqlQuery& query) {
    // A closed database answers false without logging anything.
    if (!db.isOpen())
        return false;
    // The statement's own error comes first; the connection's error is consulted only when the
    // query has none.
    QSqlError error = query.lastError();
    if (!error.isValid())
        error = db.lastError();
    if (error.isValid()) {
        Debug(error.text());
        return false;
    }
    return true;
}

} // namespace

// A failed first init is tried once more, and the second result is not checked, so construction
// completes whatever init returns.
CGetToken::CGetToken() {
    if (init() == -1)
        init();
}

CGetToken::~CGetToken() = default;

int CGetToken::init() {
    platform::ScratchDirectory(); // the lock and missing-token files live there
    m_missingTokens.reset(); // what the first run queued is written first
    // The QFile is held by a shared_ptr that the write callback captures, so it stays open for as
    // long as the writer keeps that callback; if opening fails, m_missingTokens stays null and
    // recordMissing drops every line.
    auto missing = std::make_shared<QFile>(
        QtPath(platform::NativePath("c:/temp/missingtokens.txt")));
    if (missing->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        m_missingTokens = std::make_unique<platform::LineWriter>(
            [missing](const platform::SOutputLine& line) {
                missing->write(line.text.data(), static_cast<qint64>(line.text.size()));
                // Each line is flushed as soon as it is written.
                missing->flush();
            },
            [](uint64_t dropped) {
                // Text the writer is given for a count of dropped lines: 12 gives "missing-token
                // lines dropped: 12" and a newline.
                return "missing-token lines dropped: " + std::to_string(dropped) + "\n";
            },
            kMissingTokensLimit, "dax-tokmissing");

    m_lockPath = platform::NativePath("c:\\temp\\token.lck");
    if (!m_lock.IsOpen()) // now, while the disk answers
        m_lock.Open(m_lockPath);
    const std::string dataDirectory = platform::SuiteDataDirectory();
    const std::string nativeCache = platform::NativePath(dataDirectory + "ORMTokens.json");
    m_cachePath = QtPath(nativeCache);

    // With no cache file, the cache is built from the database; otherwise the tokens the database
    // has and the cache lacks are merged into it.
    if (!platform::Exists(nativeCache)) {
        const QString driver = QStringLiteral("QSQLITE");
        const QString connection = QLatin1String(QSqlDatabase::defaultConnection);
        // A second run of init reuses the connection of the first.
        if (QSqlDatabase::contains(connection) &&
            QSqlDatabase::database(connection, false).driverName() == driver)
            m_tokenDatabase = QSqlDatabase::database(connection, false);
        else
            m_tokenDatabase = QSqlDatabase::addDatabase(driver);
        // Closed first so that the new database name takes effect on the open below.
        if (m_tokenDatabase.isOpen())
            m_tokenDatabase.close();
        const std::string nativeDatabase = platform::NativePath(dataDirectory + "vorm.db");
        m_tokenDatabase.setDatabaseName(QtPath(nativeDatabase));
        // SQLite would create a missing file; an empty database must not appear in the suite's
        // data directory as if it had been provisioned.
        if (!platform::Exists(nativeDatabase) || !m_tokenDatabase.open())
            return -1;
        // Tokens left in m_tokens by an earlier run of init are neither loaded nor saved again.
        if (m_tokens.empty()) {
            Debug(QStringLiteral("Init tokens. Empty list"));
            if (loadFromDatabase() == 0) {
                Warn(QStringLiteral("No tokens in database"));
                return -1;
            }
            // saveJson's result is not checked; readJson below decides what init returns.
            saveJson();
        }
    } else {
        addDatabaseTokensToCache(platform::NativePath(dataDirectory + "vorm.db"));
    }
    // 0 only when the cache could be locked, parsed as a JSON object and held at least one token.
    return readJson() ? 0 : -1;
}

// Reads the database read-only into a separate map first, without the lock, and takes the lock
// only for the merge; tokens already in the cache keep their cached values and descriptions.
void CGetToken::addDatabaseTokensToCache(const std::string& nativeDatabase) {
    if (!platform::Exists(nativeDatabase))
        return;
    const QString connection = QStringLiteral("CGetToken-new-tokens");
    std::map<std::string, STokenRecord> fromDatabase;
    {
        // A named connection leaves the default connection, which init gives m_tokenDatabase,
        // untouched.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(QtPath(nativeDatabase));
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (database.open()) {
            // loadFromDatabase fills the map from m_tokenDatabase: both are lent for the read.
            QSqlDatabase kept = m_tokenDatabase;
            m_tokenDatabase = database;
            // The swaps hand loadFromDatabase an empty map and restore m_tokens afterwards, so
            // fromDatabase ends up with exactly the database's tokens.
            m_tokens.swap(fromDatabase);
            loadFromDatabase();
            m_tokens.swap(fromDatabase);
            m_tokenDatabase = kept;
            database.close();
        }
    }
    // Qt expects no QSqlDatabase handle to a connection to remain when the connection is removed,
    // which is why database lives in the inner block.
    QSqlDatabase::removeDatabase(connection);
    if (fromDatabase.empty())
        return;
    const CacheLock lock(m_lock, m_lockPath);
    // readCacheLocked replaces m_tokens with the cache's contents, so the merge starts from what
    // was last written to the cache.
    if (!lock.Held() || !readCacheLocked())
        return;
    int added = 0;
    for (const auto& [name, record] : fromDatabase)
        added += m_tokens.emplace(name, record).second ? 1 : 0;
    if (added > 0 && writeCacheLocked())
        Debug(QStringLiteral("Tokens added to the cache from the database: %1").arg(added));
}

// Runs one join per kind and skips a statement that fails. A name found by more than one join
// keeps the record of the later join, so text beats integer and integer beats float. The count
// returned is of the whole map, entries from before the call included.
int CGetToken::loadFromDatabase() {
    struct SLoad {
        const char* statement;
        int32_t kind;
    };
    static const SLoad kLoads[] = {
        {"select value_id, token, float_values.value from token_value inner join float_values on "
         "token_value.value_id = float_values.id",
         1},
        {"select value_id, token, integer_values.value from token_value inner join integer_values "
         "on token_value.value_id = integer_values.id",
         2},
        {"select value_id, token, varchar_values.value from token_value inner join varchar_values "
         "on token_value.value_id = varchar_values.id",
         3},
    };
    for (const SLoad& load : kLoads) {
        QSqlQuery query(m_tokenDatabase);
        query.setForwardOnly(true);
        if (!query.exec(QString::fromLatin1(load.statement)))
            continue;
        while (query.next()) {
            const QString name = query.value(1).toString();
            STokenRecord record;
            // Each row costs up to three further queries for its description; a failed lookup
            // leaves the description empty.
            if (getDescription(name, kDescriptionLanguage, record.description) != 0)
                record.description.clear();
            record.kind = load.kind;
            const QVariant value = query.value(2);
            if (load.kind == 1)
                record.floatValue = static_cast<double>(value.toFloat());
            else if (load.kind == 2)
                record.integerValue = value.toInt();
            else
                record.textValue = value.toString().toStdString();
            m_tokens[name.toStdString()] = record;
        }
    }
    return static_cast<int>(m_tokens.size());
}

// Works in three steps: the description id of the token whose name equals the argument upper-cased
// (so "abc" finds "ABC"), then the entry for that id and language, then its text. Returns -1 when
// any step finds no row or the database reports an error.
int CGetToken::getDescription(const QString& name, int language, QString& out) {
    if (!m_tokenDatabase.isOpen())
        return -1;
    // Bound values: a name read from the database may hold quotes.
    QSqlQuery byName(m_tokenDatabase);
    byName.prepare(QStringLiteral("select description_id from token_value where token=upper(?)"));
    byName.addBindValue(name);
    QVariant idA;
    const bool foundA = LastValue(byName, idA);
    if (!DatabaseAnswers(m_tokenDatabase, byName) || !foundA)
        return -1;

    QSqlQuery byLanguage(m_tokenDatabase);
    byLanguage.prepare(QStringLiteral(
        "select description_id from descriptions_language where id=? and language=?"));
    byLanguage.addBindValue(idA.toInt());
    byLanguage.addBindValue(language);
    QVariant idB;
    const bool foundB = LastValue(byLanguage, idB);
    if (!DatabaseAnswers(m_tokenDatabase, byLanguage) || !foundB)
        return -1;

    QSqlQuery text(m_tokenDatabase);
    text.prepare(QStringLiteral("select description from descriptions where id=?"));
    text.addBindValue(idB.toInt());
    QVariant description;
    // This last step checks no database error; any failure, including no row, gives -1.
    if (!LastValue(text, description))
        return -1;
    out = description.toString().left(kMaxDescriptionLength);
    return 0;
}

// Reads the cache under the lock; false when the lock is not taken within its wait.
bool CGetToken::readJson() {
    const CacheLock lock(m_lock, m_lockPath);
    if (!lock.Held())
        return false;
    Debug(QStringLiteral("File lock secured"));
    return readCacheLocked();
}

// The caller holds the cache lock. m_tokens is cleared only once the file parses as a JSON object,
// so an unreadable file leaves the previous tokens in place, while a parsed file without tokens
// leaves m_tokens empty and returns false.
bool CGetToken::readCacheLocked() {
    try {
        Debug(QStringLiteral("Read json file"));
        QFile file(m_cachePath);
        if (!file.open(QIODevice::ReadOnly)) {
            Warn(QStringLiteral("Couldn't open file."));
            return false;
        }
        // fromJson gives a null document on a parse error, which fails the isObject check below.
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.isObject()) {
            Warn(QStringLiteral("CGetToken - isObject is false"));
            // Gone, so that the next start rebuilds it from the database.
            file.close();
            file.remove();
            return false;
        }
        m_tokens.clear();
        const QJsonArray tokens = document.object().value(QStringLiteral("tokens")).toArray();
        for (const QJsonValue& element : tokens) {
            const QJsonObject object = element.toObject();
            // Array entries that are not objects convert to empty objects and are skipped.
            if (object.isEmpty())
                continue;
            STokenRecord record;
            record.description = object.value(QStringLiteral("Descr")).toString();
            // A missing or unknown Type leaves the record's value fields as STokenRecord
            // initialises them.
            record.kind = object.value(QStringLiteral("Type")).toInt();
            const QString value = object.value(QStringLiteral("Value")).toString();
            if (record.kind == 1)
                record.floatValue = value.toDouble();
            else if (record.kind == 2)
                record.integerValue = value.toInt();
            else if (record.kind == 3)
                record.textValue = value.toStdString();
            // A name that appears twice keeps its last entry.
            m_tokens[object.value(QStringLiteral("Name")).toString().toStdString()] = record;
        }
        if (!m_tokens.empty()) {
            Debug(QStringLiteral("CGetToken - read OK"));
            return true;
        }
        Debug(QStringLiteral("token size is 0"));
        return false;
    } catch (const std::exception& e) {
        Debug(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Debug(QStringLiteral("Unknown exception"));
    }
    return false;
}

bool CGetToken::saveJson() {
    Debug(QStringLiteral("saveJson"));
    const CacheLock lock(m_lock, m_lockPath);
    if (!lock.Held())
        return false;
    Debug(QStringLiteral("File lock secured"));
    return writeCacheLocked();
}

// The caller holds the cache lock. The file is rewritten whole, with entries sorted by name in the
// order of m_tokens.
bool CGetToken::writeCacheLocked() {
    // Checked before opening: truncating would destroy a cache that other processes rely on.
    if (m_tokens.empty())
        return false;
    QFile file(m_cachePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Warn(QStringLiteral("Couldn't open save file."));
        return false;
    }
    QJsonArray tokens;
    for (const auto& [name, record] : m_tokens) {
        QJsonObject object;
        object.insert(QStringLiteral("Name"), QString::fromStdString(name));
        object.insert(QStringLiteral("Descr"), record.description);
        object.insert(QStringLiteral("Type"), record.kind);
        object.insert(QStringLiteral("Value"), ValueText(record));
        tokens.append(object);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), QStringLiteral("1"));
    root.insert(QStringLiteral("lastsave"),
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
    root.insert(QStringLiteral("tokens"), tokens);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // Success needs every byte written, a successful flush and no error after close.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

int CGetToken::getTokValueInt(const char* name) {
    return getTokValueInt(name, 0);
}

// Each call takes the lock and rereads the whole cache; a token that exists with another kind
// counts as missing and yields fallback. When the cache cannot be read, the miss is recorded
// without the Not found warning.
int CGetToken::getTokValueInt(const char* name, int fallback) {
    // A null name is looked up as the empty key.
    const std::string key = name ? name : "";
    const QString qname = QString::fromStdString(key);
    Debug(QStringLiteral("Get token ") + qname);
    if (readJson()) {
        const auto it = m_tokens.find(key);
        if (it != m_tokens.end() && it->second.kind == 2)
            return it->second.integerValue;
        Warn(QStringLiteral("CGetToken - Not found ") + qname);
    }
    recordMissing(QStringLiteral("getTokValueInt missing token ") + qname + QLatin1Char('\n'));
    return fallback;
}

// Follows the same path as getTokValueInt for kind 3, answering with an empty string on any miss
// or read failure.
std::string CGetToken::getTokValueStr(const char* name) {
    const std::string key = name ? name : "";
    const QString qname = QString::fromStdString(key);
    Debug(QStringLiteral("Get token ") + qname);
    if (!readJson()) {
        Warn(QStringLiteral("CGetToken - read failed"));
    } else {
        const auto it = m_tokens.find(key);
        if (it != m_tokens.end() && it->second.kind == 3)
            return it->second.textValue;
        Warn(QStringLiteral("CGetToken - Not found ") + qname);
    }
    recordMissing(QStringLiteral("getTokValueStr missing token ") + qname + QLatin1Char('\n'));
    return std::string();
}

// The lock is held across the database update and the cache rewrite, so the rewrite cannot
// interleave with another process's locked read or write. Returns 0 on success, otherwise -1 with
// error set.
int CGetToken::setToken(const std::string& name, const std::string& value, std::string& error) {
    const CacheLock lock(m_lock, m_lockPath);
    if (!lock.Held()) {
        error = "the token store's lock " + m_lockPath + " stayed held by another process";
        return -1;
    }
    const std::string nativeDatabase =
        platform::NativePath(platform::SuiteDataDirectory() + "vorm.db");
    if (!m_tokenDatabase.isOpen()) {
        const QString connection = QLatin1String(QSqlDatabase::defaultConnection);
        m_tokenDatabase = QSqlDatabase::contains(connection)
                              ? QSqlDatabase::database(connection, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
        m_tokenDatabase.setDatabaseName(QtPath(nativeDatabase));
        // Exists is checked first so that open cannot create an empty database.
        if (!platform::Exists(nativeDatabase) || !m_tokenDatabase.open()) {
            error = "cannot open the token database " + nativeDatabase;
            return -1;
        }
    }
    // The token's kind is the table that holds its value.
    static const struct {
        const char* table;
        int32_t kind;
    } kTables[] = {{"float_values", 1}, {"integer_values", 2}, {"varchar_values", 3}};
    QSqlQuery find(m_tokenDatabase);
    // Matched exactly, unlike getDescription, which compares against the name upper-cased.
    find.prepare(QStringLiteral("select value_id from token_value where token=?"));
    find.addBindValue(QString::fromStdString(name));
    QVariant id;
    if (!LastValue(find, id)) {
        error = "no token " + name + " in " + nativeDatabase;
        return -1;
    }
    STokenRecord record;
    QString table;
    // Every table is asked; when the id appears in more than one, the last match sets both the
    // kind and the table written.
    for (const auto& t : kTables) {
        QSqlQuery has(m_tokenDatabase);
        // Table names come only from kTables, so the formatted statement holds no outside text.
        has.prepare(QStringLiteral("select count(*) from %1 where id=?").arg(t.table));
        has.addBindValue(id);
        QVariant count;
        if (LastValue(has, count) && count.toInt() > 0) {
            record.kind = t.kind;
            table = QLatin1String(t.table);
        }
    }
    const QString text = QString::fromStdString(value);
    bool ok = true;
    // Text values are bound as given and numeric ones as the parsed number; a value that does not
    // parse sets ok false, as "1.5" does for an integer token.
    QVariant stored = text;
    if (record.kind == 1)
        stored = record.floatValue = text.toDouble(&ok);
    else if (record.kind == 2)
        stored = record.integerValue = text.toInt(&ok);
    else if (record.kind == 3)
        record.textValue = value;
    else
        ok = false;
    if (!ok) {
        // Kind 0 means no table held the id; any other failure here is a number that did not
        // parse.
        error = record.kind == 0
                    ? "token " + name + " has no value in " + nativeDatabase
                    : "token " + name + " takes " + (record.kind == 1 ? "a number" : "an integer") +
                          ", not '" + value + "'";
        return -1;
    }
    QSqlQuery update(m_tokenDatabase);
    update.prepare(QStringLiteral("update %1 set value=? where id=?").arg(table));
    update.addBindValue(stored);
    update.addBindValue(id);
    if (!update.exec()) {
        error = "cannot write " + nativeDatabase + ": " + update.lastError().text().toStdString();
        return -1;
    }
    // The cache as the suite's processes have it now, else rebuilt from the database, which
    // already holds the new value.
    if (!readCacheLocked()) {
        m_tokens.clear();
        loadFromDatabase();
    }
    // A cached description is kept; otherwise it is looked up in the database and left empty when
    // none is found.
    const auto known = m_tokens.find(name);
    if (known != m_tokens.end())
        record.description = known->second.description;
    else if (getDescription(QString::fromStdString(name), kDescriptionLanguage,
                            record.description) != 0)
        record.description.clear();
    m_tokens[name] = record;
    // When this fails, the database already holds the new value and the error names only the
    // cache.
    if (!writeCacheLocked()) {
        error = "cannot write the token cache " + m_cachePath.toStdString();
        return -1;
    }
    return 0;
}

// Lines are dropped when init could not open the missing-token file.
void CGetToken::recordMissing(const QString& line) {
    if (m_missingTokens)
        m_missingTokens->Push(line.toStdString());
}

// The store is built on the first call, which runs init then; C++ makes that construction happen
// once, even across threads.
CGetToken& TheTokenStore() {
    static CGetToken store;
    return store;
}
