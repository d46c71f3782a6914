// A freshly provisioned suite under a temporary VORM_ROOT, removed afterwards.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class SuiteRoot {
  public:
    // Provisions the embedded suite into a new temporary directory.
    SuiteRoot();
    ~SuiteRoot();
    SuiteRoot(const SuiteRoot&) = delete;
    SuiteRoot& operator=(const SuiteRoot&) = delete;

    const std::string& Root() const { return m_root; }
    std::string SuiteData() const; // .../c/ProgramData/Varnholt Maritime/vorm
    std::string Database() const;  // vorm.db
    std::string Scratch() const;   // .../c/temp
    std::string Native(const std::string& windowsPath) const; // mapped path

    // Stores an integer or text token in vorm.db and drops the JSON cache so it is rebuilt.
    void SetIntToken(const std::string& name, int value);
    void SetTextToken(const std::string& name, const std::string& value);
    // Runs SQL on vorm.db with the sqlite3 tool; true on success.
    bool Sql(const std::string& sql) const;
    // Text of a single-value query ("" when none).
    std::string Query(const std::string& sql) const;

  private:
    void SetToken(const std::string& name, const std::string& table, const std::string& valueSql);

    std::string m_root; // the temporary VORM_ROOT
};

// The service's runtime directory for a logger on the suite at root: a directory of its own on
// a memory file system, so that the datagram queue a killed logger leaves there is met again by
// the next logger of that suite only, never by another test's. The suite removes it.
std::string RuntimeDirectoryFor(const std::string& root);

// Text of a whole file ("" when missing).
std::string ReadFile(const std::string& path);

// Names of the regular files in a directory, sorted, without the checksum files the logger
// writes beside the files it closes ("*.sha256", and a hidden temporary of one).
std::vector<std::string> ListFiles(const std::string& dir);

// Names of those checksum files, sorted.
std::vector<std::string> ListChecksumFiles(const std::string& dir);

} // namespace testsupport
