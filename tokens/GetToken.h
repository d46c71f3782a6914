// The suite's token store: named, typed process parameters kept in the SQLite token database and
// mirrored into the JSON cache "ORMTokens.json", which the suite's processes share under a lock
// file. Every request re-reads the cache, so values written by other processes are seen at once.
#pragma once

#include "platform/FileLock.h"
#include "platform/LineWriter.h"
#include "tokens/TokenRecord.h"

#include <map>
#include <memory>
#include <string>

#include <QFile>
#include <QSqlDatabase>
#include <QString>

class CGetToken {
  public:
    // Builds the members and runs init, a second time when the first run fails.
    CGetToken();
    virtual ~CGetToken();
    CGetToken(const CGetToken&) = delete;
    CGetToken& operator=(const CGetToken&) = delete;

    // Opens the missing-token file, builds the cache from the database when it is missing (else
    // adds to it the database's tokens it lacks) and reads it; 0 or -1.
    int init();
    // Fills the map from the token database; the number of tokens in the map.
    int loadFromDatabase();
    // Description of a token in a language from the token database; 0 or -1.
    int getDescription(const QString& name, int language, QString& out);
    // Replaces the map by the cache file's tokens under the lock; true when at least one was read.
    bool readJson();
    // Writes the map to the cache file under the lock; true when written.
    bool saveJson();
    // Integer token from a fresh read of the cache; 0 when unavailable.
    int getTokValueInt(const char* name);
    // The same with the value to take when the token is absent or the cache cannot be read.
    int getTokValueInt(const char* name, int fallback);
    // Text token from a fresh read of the cache; empty when unavailable.
    std::string getTokValueStr(const char* name);
    // The tokens as last read.
    const std::map<std::string, STokenRecord>& tokens() const { return m_tokens; }
    // Gives a token of the database a new value there and in the cache, both under the lock,
    // so that every process of the suite reads it next; 0, or -1 with the reason in error.
    int setToken(const std::string& name, const std::string& value, std::string& error);

  private:
    // Adds to an existing cache the tokens of the database that it lacks, with the database's
    // values: a cache written before an upgrade's provisioning added tokens to the database
    // would otherwise never hold them. A token the cache has keeps its value.
    void addDatabaseTokensToCache(const std::string& nativeDatabase);
    // readJson and saveJson with the lock already held.
    bool readCacheLocked();
    bool writeCacheLocked();
    // Appends one line to the missing-token file.
    void recordMissing(const QString& line);

    QSqlDatabase m_tokenDatabase; // default connection, opened only to build the cache
    // Lines for "c:/temp/missingtokens.txt", appended by a writer of their own: a token read
    // never waits for the suite's disk.
    std::unique_ptr<platform::LineWriter> m_missingTokens;
    // The lock file, open from init on: locking and unlocking the cache then never touches the
    // disk, and a token read goes on while the suite's disk is frozen.
    platform::FileLock m_lock;
    std::map<std::string, STokenRecord> m_tokens; // by name, byte order, case-sensitive
    QString m_cachePath;                          // native path of "ORMTokens.json"
    std::string m_lockPath;                       // native path of "c:\temp\token.lck"
};

// The process-wide token store, built on first use.
CGetToken& TheTokenStore();
