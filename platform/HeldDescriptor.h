// A descriptor this process holds a copy of, closed with it: a passed socket the logger may take
// again later (a data port move back onto the port the service manager keeps).
#pragma once

#include <unistd.h>

#include <fcntl.h>

namespace platform {

class CHeldDescriptor {
  public:
    // Holds a duplicate of fd (close-on-exec); none when fd is negative or cannot be duplicated.
    explicit CHeldDescriptor(int fd) : m_fd(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) {}
    CHeldDescriptor(const CHeldDescriptor&) = delete;
    CHeldDescriptor& operator=(const CHeldDescriptor&) = delete;
    CHeldDescriptor(CHeldDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    ~CHeldDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Another duplicate, for the caller to own; -1 when none is held or it cannot be made.
    int Duplicate() const { return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 3); }

  private:
    int m_fd; // the copy held, -1 when none
};

} // namespace platform
