/*
 * Creates a temporary suite root and provisions it by running the provisioning script. It maps
 * Windows-style paths onto that root and edits the suite's SQLite database through the sqlite3
 * command-line tool. Shell arguments pass through Quote and SQL literals through SqlText, so text
 * containing quotes survives both layers. SetToken rewrites a token's rows in one SQL batch and
 * then removes the JSON token cache. The file helpers list and read files without throwing.
 */
#include "SuiteRoot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {

namespace {

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string SqlText(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
}

} // namespace

SuiteRoot::SuiteRoot() {
    char tmpl[] = "/tmp/daxsuite.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    m_root = tmpl;
    // The script's output is discarded; only its exit status decides whether construction throws.
    std::string cmd =
        std::string(DAX_SOURCE_DIR) + "/scripts/provision " + Quote(m_root) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("provisioning failed: " + cmd);
}

SuiteRoot::~SuiteRoot() {
    std::error_code ignored; // what cannot be removed is left in /tmp
    // DAX_KEEP_TEST_ROOT keeps the root for inspection, but the runtime directory on the memory
    // file system is removed either way.
    if (!std::getenv("DAX_KEEP_TEST_ROOT"))
        std::filesystem::remove_all(m_root, ignored);
    std::filesystem::remove_all(RuntimeDirectoryFor(m_root), ignored);
}

std::string RuntimeDirectoryFor(const std::string& root) {
    std::string name = root;
    // Example: /tmp/daxsuite.abc123 becomes /dev/shm/daxtest_tmp_daxsuite.abc123, so each root
    // gets one directory.
    std::replace(name.begin(), name.end(), '/', '_');
    return "/dev/shm/daxtest" + name;
}

std::string SuiteRoot::SuiteData() const {
    return m_root + "/c/ProgramData/Varnholt Maritime/vorm";
}
std::string SuiteRoot::Database() const {
    return SuiteData() + "/vorm.db";
}
std::string SuiteRoot::Scratch() const {
    return m_root + "/c/temp";
}

std::string SuiteRoot::Native(const std::string& windowsPath) const {
    std::string p = windowsPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    // Only a drive-letter path is moved under the root, with the drive lower-cased: C:\temp\x
    // becomes <root>/c/temp/x. Any other path only has its backslashes turned into slashes.
    if (p.size() >= 2 && p[1] == ':')
        p = m_root + "/" + static_cast<char>(std::tolower(p[0])) + p.substr(2);
    return p;
}

bool SuiteRoot::Sql(const std::string& sql) const {
    // The logger may be writing a row at the same moment: wait for its lock like it does.
    std::string cmd =
        "sqlite3 -cmd '.timeout 10000' " + Quote(Database()) + " " + Quote(sql) + " >/dev/null";
    return std::system(cmd.c_str()) == 0;
}

std::string SuiteRoot::Query(const std::string& sql) const {
    std::string cmd = "sqlite3 -cmd '.timeout 10000' " + Quote(Database()) + " " + Quote(sql);
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    // Trailing line ends are stripped so that a one-value result compares as bare text. A failed
    // popen gives "".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Replaces any token of the name with one row in the value table given.
void SuiteRoot::SetToken(const std::string& name, const std::string& table,
                         const std::string& valueSql) {
    // owner is a subquery rather than a value, so each statement below looks up the value_id as it
    // stands at that point.
    const std::string owner =
        "(SELECT value_id FROM token_value WHERE token=" + SqlText(name) + ")";
    std::ostringstream s;
    // The value rows are deleted from all three tables while owner can still find them, so a token
    // that changes type leaves no old row behind.
    for (const char* t : {"float_values", "integer_values", "varchar_values"})
        s << "DELETE FROM " << t << " WHERE id IN " << owner << ";";
    // The new value_id is 1000 above the largest existing one, or 1000 in an empty table. The
    // final insert finds it through owner.
    s << "DELETE FROM token_value WHERE token=" << SqlText(name) << ";"
      << "INSERT INTO token_value(value_id, token, description_id) VALUES ((SELECT "
         "COALESCE(MAX(value_id),0)+1000 FROM token_value), "
      << SqlText(name) << ", 0);"
      << "INSERT INTO " << table << "(id, value) VALUES (" << owner << ", " << valueSql << ");";
    if (!Sql(s.str()))
        throw std::runtime_error("cannot set token " + name);
    // Removing the cache makes it be rebuilt from the database.
    std::remove((SuiteData() + "/ORMTokens.json").c_str());
}

void SuiteRoot::SetIntToken(const std::string& name, int value) {
    SetToken(name, "integer_values", std::to_string(value));
}

void SuiteRoot::SetTextToken(const std::string& name, const std::string& value) {
    SetToken(name, "varchar_values", SqlText(value));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsChecksumFile(const std::string& name) {
    // A checksum file is any *.sha256, or a hidden name ending in .sha256.tmp.
    return EndsWith(name, ".sha256") || (name[0] == '.' && EndsWith(name, ".sha256.tmp"));
}

std::vector<std::string> RegularFiles(const std::string& dir, bool checksums) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st {};
            // stat follows symbolic links, so a link to a regular file is listed as one.
            if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                IsChecksumFile(e->d_name) == checksums)
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    // readdir gives no set order, so the names are sorted to compare reliably.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::vector<std::string> ListFiles(const std::string& dir) {
    return RegularFiles(dir, false);
}

std::vector<std::string> ListChecksumFiles(const std::string& dir) {
    return RegularFiles(dir, true);
}

} // namespace testsupport
