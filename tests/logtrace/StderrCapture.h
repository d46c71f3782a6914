// Redirects standard error into a temporary file while alive; Text() reads what was written.
// Both wait for the writer of standard error to write what was queued before.
#pragma once

#include "platform/StandardError.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class StderrCapture {
  public:
    StderrCapture() {
        platform::FlushStandardError(std::chrono::seconds(5));
        std::fflush(stderr);
        char path[] = "/tmp/stderr_capture_XXXXXX";
        m_fd = ::mkstemp(path);
        m_path = path;
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_fd, STDERR_FILENO);
    }
    ~StderrCapture() {
        Restore();
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    // Puts standard error back; the text stays readable.
    void Restore() {
        if (m_saved < 0)
            return;
        platform::FlushStandardError(std::chrono::seconds(5));
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string Text() const {
        platform::FlushStandardError(std::chrono::seconds(5));
        std::fflush(stderr);
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    int m_fd = -1;
    int m_saved = -1;
    std::string m_path;
};
