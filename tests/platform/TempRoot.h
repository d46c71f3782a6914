// A fresh, empty VORM_ROOT for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempRoot {
  public:
    TempRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dax-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
        ::setenv("VORM_ROOT", m_path.c_str(), 1);
        ::unsetenv("ProgramData");
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        ::unsetenv("VORM_ROOT");
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    // The root directory, without a trailing '/'.
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};
