// What the job thread publishes of its files for the threads that report it (the service
// manager's status line, the metrics): the file last opened and the log directory, under a lock
// of their own that nothing is taken under.
#pragma once

#include <mutex>
#include <string>

class CPublishedPaths {
  public:
    // The native path of the file last opened.
    void SetFile(const std::string& nativePath) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_file = nativePath;
    }
    std::string File() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_file;
    }
    // The native directory whose file system the metrics report the free space of.
    void SetDirectory(const std::string& nativePath) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_directory = nativePath;
    }
    // Both at once (file: empty unless withFile).
    void Read(bool withFile, std::string& file, std::string& directory) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (withFile)
            file = m_file;
        directory = m_directory;
    }

  private:
    mutable std::mutex m_mutex; // guards both paths
    std::string m_file;         // see SetFile
    std::string m_directory;    // see SetDirectory
};
