/*
 * Thin wrappers over POSIX file calls on native paths, each answering with a bool, an errno, or 0
 * for unknown. MoveFileReplace renames, and only across file systems does it copy through
 * CopyFile, sync, and then remove the source. ReplaceFileText writes a hidden temporary and
 * renames it over the target, so readers see either the old text or the new. AvailableBytes walks
 * a path upward to its nearest existing parent, and MakeDirectories walks it downward, creating
 * each level.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

bool IsDirectory(const std::string& nativePath) {
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& nativePath) {
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0;
}

NameKind KindOfName(const std::string& nativePath) {
    struct stat st {};
    if (::lstat(nativePath.c_str(), &st) != 0)
        return NameKind::None;
    // lstat does not follow a link, so a link counts as File whatever it points to.
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? NameKind::File : NameKind::Other;
}

bool MakeDirectories(const std::string& nativePath) {
    if (nativePath.empty())
        return false;
    std::string partial;
    for (std::size_t i = 0; i <= nativePath.size(); ++i) {
        // Each slash, and the end of the path, closes a level: "a/b" makes "a" and then "a/b", and
        // the "/" of an absolute path is skipped.
        if (i == nativePath.size() || nativePath[i] == '/') {
            if (!partial.empty() && partial != "/")
                ::mkdir(partial.c_str(), 0775); // an existing level is fine
        }
        if (i < nativePath.size())
            partial += nativePath[i];
    }
    // The result rests on this final stat, not on what each mkdir returned.
    return IsDirectory(nativePath);
}

namespace {

// Copies a regular file byte for byte; 0 or errno.
int CopyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    char buf[65536];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            off += w;
        }
        if (err)
            break;
    }
    // The copy is synced before MoveFileReplace unlinks the source, so the data is on disk before
    // the original goes.
    if (::fsync(out) != 0 && !err)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    ::close(in);
    // A failed copy leaves no partial target behind.
    if (err)
        ::unlink(to.c_str());
    return err;
}

} // namespace

int MoveFileReplace(const std::string& from, const std::string& to) {
    // Within one file system, rename replaces the target in a single step.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return errno;
    if (int e = CopyFile(from, to))
        return e;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

bool RemoveFile(const std::string& nativePath) {
    return ::unlink(nativePath.c_str()) == 0 || errno == ENOENT;
}

int64_t ModifiedTime(const std::string& nativePath) {
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

int64_t ModifiedTimeMs(const std::string& nativePath) {
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

int AvailableBytes(const std::string& nativePath, uint64_t* bytes, bool nearestParent) {
    std::string path = nativePath.empty() ? "." : nativePath;
    for (;;) {
        struct statvfs fs {};
        // The free size is the blocks free to unprivileged users times the fragment size.
        if (::statvfs(path.c_str(), &fs) == 0) {
            *bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
            return 0;
        }
        const int err = errno;
        // A directory not made yet takes the space of the one it will be made in.
        if (!nearestParent || (err != ENOENT && err != ENOTDIR) || path == "/" || path == ".")
            return err;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.rfind('/');
        // One level goes up per round: "/a/b/" is trimmed to "/a/b", which becomes "/a" and then
        // "/", while a relative "x" becomes ".".
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
}

int ReplaceFileText(const std::string& nativePath, const std::string& text) {
    const std::size_t slash = nativePath.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : nativePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    // "logs/state" gets "logs/.state.tmp", and a bare "state" gets ".state.tmp".
    const std::string temporary = dir + "." + name + ".tmp";
    // Because of O_NOFOLLOW, a link at the temporary's name makes open fail instead of writing
    // through it.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    int err = ::fchmod(fd, 0644) == 0 ? 0 : errno; // readable by a collector whatever the umask
    for (std::size_t done = 0; err == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            err = errno;
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // Only a temporary that was fully written and closed replaces the target; any failure removes
    // the temporary instead.
    if (err == 0 && ::rename(temporary.c_str(), nativePath.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(temporary.c_str());
    return err;
}

} // namespace platform
