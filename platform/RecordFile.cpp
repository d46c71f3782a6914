#include "platform/RecordFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

RecordFile::~RecordFile() {
    Close();
}

int RecordFile::OpenRead(const std::string& nativePath) {
    if (m_fd >= 0)
        return EBUSY;
    int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    m_fd = fd;
    m_writable = false;
    m_dirSynced = true;
    m_length = 0;
    m_path = nativePath;
    return 0;
}

int RecordFile::CreateExclusive(const std::string& nativePath) {
    if (m_fd >= 0)
        return EBUSY;
    int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    // A reader (daxctl verify) tells a file being written from one a crash left without a
    // checksum file by this lock; a file system without locks only loses that distinction.
    // Advisory: nothing else takes it, nobody is kept from reading.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    (void)::fcntl(fd, F_OFD_SETLK, &lock);
    m_fd = fd;
    m_writable = true;
    m_dirSynced = false;
    m_length = 0;
    m_path = nativePath;
    return 0;
}

int RecordFile::Append(const void* data, std::size_t length) {
    if (m_fd < 0 || !m_writable)
        return EBADF;
    ssize_t n;
    do {
        n = ::write(m_fd, data, length);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(length)) {
        m_length += length;
        return 0;
    }
    int err = n < 0 ? errno : ENOSPC;
    if (n > 0) {
        // Never leave a partial record behind.
        while (::ftruncate(m_fd, static_cast<off_t>(m_length)) != 0 && errno == EINTR) {
        }
    }
    return err;
}

int RecordFile::Sync() {
    if (m_fd < 0)
        return EBADF;
    return ::fdatasync(m_fd) == 0 ? 0 : errno;
}

bool RecordFile::IsUnlinked() const {
    struct stat st {};
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink == 0;
}

bool RecordFile::HoldsItsName() const {
    struct stat open {
    }, named{};
    return m_fd >= 0 && ::fstat(m_fd, &open) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int RecordFile::Close() {
    if (m_fd < 0)
        return 0;
    int err = 0;
    if (m_writable && ::fdatasync(m_fd) != 0)
        err = errno;
    if (m_writable) {
        // The lock belongs to the open file description, which the syncer's duplicate keeps
        // open until its thread gets round to closing it: released here, a seal queued right
        // after this close never takes the file for one a running logger writes.
        struct flock unlock {};
        unlock.l_type = F_UNLCK;
        unlock.l_whence = SEEK_SET;
        (void)::fcntl(m_fd, F_OFD_SETLK, &unlock);
    }
    if (::close(m_fd) != 0 && !err)
        err = errno;
    m_fd = -1;
    if (!m_dirSynced) {
        // A directory that was removed holds no entry to make durable.
        int e = SyncParentDirectory(m_path);
        if (e && e != ENOENT && !err)
            err = e;
        m_dirSynced = true;
    }
    m_writable = false;
    return err;
}

int MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: link fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0) {
        int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

bool IsBeingWritten(const std::string& nativePath) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

int SyncParentDirectory(const std::string& nativePath) {
    std::string dir = ".";
    auto slash = nativePath.find_last_of('/');
    if (slash == 0)
        dir = "/";
    else if (slash != std::string::npos)
        dir = nativePath.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

} // namespace platform
