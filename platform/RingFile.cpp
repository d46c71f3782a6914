/*
 * Finds a private directory on a memory file system for ring files, names the files, and maps
 * them. RingDirectory tries the runtime-directory variables and then a per-user directory under
 * /dev/shm, each of which must pass Usable (Private, then OnMemoryFileSystem). RingFile::Open
 * creates a missing ring under a ".new" name and renames it into place, takes an
 * open-file-description write lock, checks owner, mode and size, then maps the file shared;
 * MapPrivate maps anonymous memory instead. Allocate and GiveBack take and release pages within
 * the mapping, and Close unmaps before closing, so the lock goes with the descriptor.
 */
#include "platform/RingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace platform {

namespace {

// A ring file must be a whole multiple of this, and GiveBack rounds ranges to it.
constexpr uint64_t kPage = 4096;

std::string SystemText(const char* step, int err) {
    return std::string(step) + ": " + std::strerror(err);
}

// The directory is this user's and no one else may write into it (a sticky one would still let
// others make names in it).
bool Private(const std::string& directory, std::string& why) {
    // lstat, so a symbolic link to a directory is refused as not a directory.
    struct stat st {};
    if (::lstat(directory.c_str(), &st) != 0) {
        why = directory + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = directory + ": not a directory";
        return false;
    }
    // Compared with the effective user, the one the ring files are created as.
    if (st.st_uid != ::geteuid()) {
        why = directory + ": owned by user " + std::to_string(st.st_uid);
        return false;
    }
    // Only the group and other write bits are checked; a sticky bit does not let a shared
    // directory pass.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = directory + ": others may write into it";
        return false;
    }
    return true;
}

bool Usable(const std::string& directory, std::string& why) {
    // Checks in order (empty path, owner and mode, file system type); why holds the first reason
    // found.
    return !directory.empty() && Private(directory, why) && OnMemoryFileSystem(directory, why);
}

} // namespace

bool OnMemoryFileSystem(const std::string& directory, std::string& why) {
    struct statfs fs {};
    if (::statfs(directory.c_str(), &fs) != 0) {
        why = directory + ": " + std::strerror(errno);
        return false;
    }
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == static_cast<decltype(fs.f_type)>(RAMFS_MAGIC))
        return true;
    why = directory + ": not a memory file system";
    return false;
}

std::string RingDirectory(std::string& why) {
    why.clear();
    std::string reason;
    // Each variable that is set but fails adds its reason to why, so a final failure lists every
    // directory tried.
    auto consider = [&](const char* variable) -> std::string {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            return "";
        std::string dir = value;
        // RUNTIME_DIRECTORY may list several, ':'-separated: the first is the service's own.
        if (const auto colon = dir.find(':'); colon != std::string::npos)
            dir.resize(colon);
        if (Usable(dir, reason))
            return dir;
        why += (why.empty() ? "" : "; ") + reason;
        return "";
    };
    for (const char* variable : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"})
        if (std::string dir = consider(variable); !dir.empty())
            return dir;
    // The fallback is named by effective user, so two users never share one directory.
    const std::string shm = "/dev/shm/daxlogger-" + std::to_string(::geteuid());
    // An existing directory is accepted here and judged by Usable like the others; one made first
    // by another user fails on ownership.
    if (::mkdir(shm.c_str(), 0700) != 0 && errno != EEXIST) {
        why += (why.empty() ? "" : "; ") + shm + ": " + std::strerror(errno);
        return "";
    }
    if (Usable(shm, reason))
        return shm;
    why += (why.empty() ? "" : "; ") + reason;
    return "";
}

std::string RingPath(const std::string& directory, const std::string& processName) {
    std::string name;
    // unsigned char, so bytes above 127 print as two hex digits rather than a sign-extended value.
    for (unsigned char c : processName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            char hex[4];
            // hex holds '%', two digits and the terminator: e.g. '/' becomes %2F and a blank %20.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    // Cut after escaping, so the name may end inside a %XX, and long names that agree in their
    // first 200 escaped bytes give one path.
    if (name.size() > 200) // NAME_MAX with room for the suffixes
        name.resize(200);
    return directory + "/" + name + ".ring";
}

RingFile::~RingFile() {
    Close();
}

RingFile::EOpen RingFile::Open(const std::string& path, uint64_t createBytes,
                               std::string& problem) {
    // Whatever was open is closed first, so reopening never keeps an old mapping or lock.
    Close();
    m_path = path;
    problem.clear();
    bool created = false;
    // O_NOFOLLOW makes a link at path fail with ELOOP, refused below.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        // Made whole under another name first: a kill while it is made leaves no half ring.
        const std::string fresh = path + ".new";
        ::unlink(fresh.c_str());
        // A .new left by a kill was just removed, so O_EXCL can make it afresh.
        fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            problem = SystemText("create", errno);
            return EOpen::Failed;
        }
        // ftruncate fills it with createBytes of zeros, and rename puts it at path in one step; a
        // createBytes that is not a whole number of pages, at least one, is still refused by the
        // size check below.
        if (::ftruncate(fd, static_cast<off_t>(createBytes)) != 0 ||
            ::rename(fresh.c_str(), path.c_str()) != 0) {
            problem = SystemText("create", errno);
            ::close(fd);
            ::unlink(fresh.c_str());
            return EOpen::Failed;
        }
        created = true;
    }
    if (fd < 0) {
        if (errno == ELOOP) {
            problem = "a symbolic link";
            return EOpen::Refused;
        }
        // Opening a directory for writing fails with EISDIR.
        if (errno == EISDIR) {
            problem = "not a regular file";
            return EOpen::Refused;
        }
        problem = SystemText("open", errno);
        return EOpen::Failed;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    do {
        // F_OFD_SETLK never waits: a lock held through another open fails with EAGAIN or EACCES,
        // reported as Taken; l_len 0 locks the whole file.
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) {
            problem = "in use by another process";
            return EOpen::Taken;
        }
        problem = SystemText("lock", err);
        return EOpen::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = SystemText("fstat", errno);
        ::close(fd);
        return EOpen::Failed;
    }
    if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (st.st_uid != ::geteuid())
        problem = "owned by user " + std::to_string(st.st_uid);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        problem = "others may write it";
    else if (st.st_size < static_cast<off_t>(kPage) || st.st_size % kPage != 0)
        problem = "its size, " + std::to_string(st.st_size) + " bytes, is no whole ring";
    if (!problem.empty()) {
        ::close(fd);
        return EOpen::Refused;
    }
    // MAP_SHARED, so writes reach the file and outlive the process.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        problem = SystemText("mmap", errno);
        ::close(fd);
        return EOpen::Failed;
    }
    m_fd = fd;
    m_data = static_cast<unsigned char*>(map);
    m_size = static_cast<uint64_t>(st.st_size);
    return created ? EOpen::Created : EOpen::Opened;
}

bool RingFile::MapPrivate(uint64_t bytes) {
    Close();
    // MAP_NORESERVE reserves no swap up front; m_fd stays -1, so IsFile is false.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        return false;
    m_data = static_cast<unsigned char*>(map);
    m_size = bytes;
    return true;
}

int RingFile::Remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

uint32_t RingFile::User() {
    return static_cast<uint32_t>(::geteuid());
}

int RingFile::Allocate(uint64_t offset, uint64_t bytes) {
    // Private memory needs no allocation: 0 when mapped, EBADF when nothing is.
    if (m_fd < 0)
        return m_data ? 0 : EBADF;
    int rc;
    do {
        // FALLOC_FL_KEEP_SIZE takes the blocks without changing the file's length.
        rc = ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                         static_cast<off_t>(bytes));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

int RingFile::GiveBack(uint64_t offset, uint64_t bytes) {
    if (m_fd < 0 && m_data) {
        // Whole pages only: madvise drops every page the range touches.
        const uint64_t first = (offset + kPage - 1) / kPage * kPage;
        const uint64_t end = (offset + bytes) / kPage * kPage;
        if (end <= first)
            return 0;
        return ::madvise(m_data + first, static_cast<std::size_t>(end - first), MADV_DONTNEED) == 0
                   ? 0
                   : errno;
    }
    if (m_fd < 0)
        return EBADF;
    // Punches a hole and keeps the length; the shared mapping then reads those bytes as zeros.
    const int rc = ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                               static_cast<off_t>(offset), static_cast<off_t>(bytes));
    return rc == 0 ? 0 : errno;
}

std::string RingFile::SetAside(const std::string& path) {
    Close();
    const std::string aside = path + ".bad";
    // rename replaces an earlier .bad; when it fails the file is unlinked and empty is returned.
    if (::rename(path.c_str(), aside.c_str()) == 0)
        return aside;
    ::unlink(path.c_str());
    return "";
}

void RingFile::Close() {
    // munmap needs the mapped length, so m_size is cleared only after it.
    if (m_data)
        ::munmap(m_data, static_cast<std::size_t>(m_size));
    m_data = nullptr;
    m_size = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
