/*
 * Wraps a nonblocking eventfd: Signal adds one to its counter, which makes it readable, and Clear
 * reads the counter back to zero.
 */
#include "platform/PollWake.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

PollWake::PollWake() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollWake::~PollWake() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void PollWake::Signal() {
    if (m_fd < 0)
        return;
    const uint64_t one = 1;
    ssize_t written;
    do
        written = ::write(m_fd, &one, sizeof one);
    while (written < 0 && errno == EINTR);
    // EAGAIN: the counter is at its limit, readable already.
}

void PollWake::Clear() {
    if (m_fd < 0)
        return;
    // One read returns and zeroes the whole count, however many Signals came; EAGAIN on an already
    // clear counter is ignored.
    uint64_t count = 0;
    ssize_t read;
    do
        read = ::read(m_fd, &count, sizeof count);
    while (read < 0 && errno == EINTR);
}

} // namespace platform
