// The rotating debug dump files of the database gateway: db_<instance>_<n>.txt, n = 0 to 39,
// in the scratch directory.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// One dump file per process run, chosen on the first write.
class CDumpFile {
  public:
    CDumpFile() = default;

    // Name part of the files; takes effect for a file not yet opened.
    void setInstanceName(const std::string& name) { m_instanceName = name; }

    // Appends the text unchanged and flushes; opens the next free slot first when none is open.
    void write(const char* text);

    // Native path of the open file, empty when none is open.
    const std::string& path() const { return m_path; }

    // Native path of slot n for the current instance name.
    std::string slotPath(int n) const;

  private:
    // Finds the slot of this run, creates it and frees the one after it.
    void open();

    std::string m_instanceName; // part of the file names
    std::string m_path;         // open file, or empty
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file{nullptr, &std::fclose}; // open file
};
