// A fresh directory on a memory file system for one test (under /dev/shm), named by
// XDG_RUNTIME_DIR while it lives, so that rings are made there; removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class MemoryDirectory {
  public:
    MemoryDirectory() {
        std::string pattern = "/dev/shm/dax-ring-test-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_saved = old;
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
        ::unsetenv("RUNTIME_DIRECTORY");
    }
    ~MemoryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        if (m_saved.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", m_saved.c_str(), 1);
    }
    MemoryDirectory(const MemoryDirectory&) = delete;
    MemoryDirectory& operator=(const MemoryDirectory&) = delete;

    // Empty when /dev/shm could not hold one: the test is skipped then.
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    std::string m_saved;
};
