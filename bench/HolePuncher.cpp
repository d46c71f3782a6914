/*
 * Runs a thread that, once every period, frees the blocks under the whole pages written so far
 * while keeping the file's size. The destructor sets the stop flag and joins the thread before
 * closing the descriptor, so the thread never uses a closed one.
 */
#include "bench/HolePuncher.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

CHolePuncher::CHolePuncher(const std::string& path, double periodSeconds) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd >= 0)
        m_thread = std::thread([this, periodSeconds] { Loop(periodSeconds); });
}

CHolePuncher::~CHolePuncher() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CHolePuncher::Loop(double periodSeconds) {
    off_t punched = 0;
    // 0.5 s becomes 500000 µs. The stop flag is only checked after each sleep, so destruction can
    // wait up to one period.
    const auto pause = static_cast<useconds_t>(periodSeconds * 1e6);
    while (!m_stop) {
        ::usleep(pause);
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            continue;
        // Whole pages only: the recorder may be appending to the last one.
        const off_t upTo = st.st_size & ~static_cast<off_t>(4095);
        if (upTo > punched && ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, punched,
                                          upTo - punched) == 0)
            punched = upTo;
    }
}

} // namespace bench
