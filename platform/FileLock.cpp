/*
 * Holds one descriptor of a lock file and takes or gives back open-file-description write locks on
 * its byte ranges with non-blocking fcntl calls, each retried after EINTR. Closing the descriptor,
 * from Close or from the destructor, releases every lock it held.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileLock::~FileLock() {
    Close();
}

bool FileLock::Open(const std::string& nativePath) {
    // Closing first means a second Open never keeps the earlier descriptor or its lock.
    Close();
    do {
        m_fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

FileLock::Attempt FileLock::TryLock(long first, long length, std::string* error) {
    if (m_fd < 0) {
        if (error)
            *error = "the lock file is not open";
        return Attempt::Failed;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = first;
    fl.l_len = length;
    fl.l_pid = 0; // must be 0 for open-file-description locks
    int rc;
    do {
        rc = ::fcntl(m_fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return Attempt::Locked;
    // Only these two mean a conflicting holder; anything else (ENOLCK, EINVAL, a file system
    // without locks) would fail as well after any wait.
    if (errno == EAGAIN || errno == EACCES)
        return Attempt::Held;
    if (error)
        *error = std::strerror(errno);
    return Attempt::Failed;
}

bool FileLock::Names(const std::string& nativePath) const {
    struct stat open {};
    struct stat named {};
    // Device and inode must both match: a file removed, or replaced by a rename, since Open gives
    // a different inode or no stat at all.
    return m_fd >= 0 && ::fstat(m_fd, &open) == 0 && ::stat(nativePath.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void FileLock::Unlock(long first, long length) {
    if (m_fd < 0)
        return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = first;
    fl.l_len = length;
    fl.l_pid = 0;
    int rc;
    do {
        rc = ::fcntl(m_fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
}

void FileLock::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // The reset to -1 means a later Close or the destructor closes nothing twice.
        m_fd = -1;
    }
}

} // namespace platform
