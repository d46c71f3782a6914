// Keeps a growing file from filling the disk during long runs: a thread that punches out what has
// been written so far, so the file keeps its length (the count of bytes recorded) but holds no
// blocks and no dirty pages.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace bench {

class CHolePuncher {
  public:
    // Starts punching the file every `periodSeconds`; does nothing when it cannot be opened.
    CHolePuncher(const std::string& path, double periodSeconds);
    // Stops the thread.
    ~CHolePuncher();
    CHolePuncher(const CHolePuncher&) = delete;
    CHolePuncher& operator=(const CHolePuncher&) = delete;

  private:
    void Loop(double periodSeconds);

    int m_fd = -1;                   // the file, opened for writing
    std::atomic<bool> m_stop{false}; // set by the destructor
    std::thread m_thread;            // runs Loop
};

} // namespace bench
