#include "platform/TornEnd.h"

#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/RecordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

// Reads up to size bytes at offset, fewer only at the end of the file; -1 on error.
ssize_t ReadAt(int fd, char* to, std::size_t size, uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

namespace {

constexpr std::size_t kBuffer = 1 << 20;
// Without space taken ahead (fallocate), the room is looked at again after this many bytes.
constexpr uint64_t kRoomCheckBytes = 16 << 20;

int WriteAll(int fd, const char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Whether there is room for more bytes with the reserve kept; 0 or errno.
int Room(int fd, uint64_t more, uint64_t reserveBytes, STornRoom& room, bool& fits) {
    uint64_t available = 0;
    if (const int err = FreeBytesOf(fd, available))
        return err;
    room.needed = more + reserveBytes;
    room.available = available;
    fits = available >= room.needed;
    return 0;
}

// Bytes [from, to) of fd into the open file out; 0 or errno.
int Copy(int fd, uint64_t from, uint64_t to, int out, bool allocated, uint64_t reserveBytes,
         STornRoom& room, const std::atomic<bool>* cancel) {
    std::vector<char> buffer(kBuffer);
    uint64_t sinceCheck = 0;
    for (uint64_t at = from; at < to;) {
        if (Cancelled(cancel))
            return ECANCELED;
        if (!allocated && sinceCheck >= kRoomCheckBytes) {
            bool fits = false;
            if (const int err = Room(out, to - at, reserveBytes, room, fits))
                return err;
            if (!fits)
                return ENOSPC;
            sinceCheck = 0;
        }
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), to - at));
        const ssize_t got = ReadAt(fd, buffer.data(), want, at);
        if (got <= 0)
            return got < 0 ? errno : EIO;
        if (const int err = WriteAll(out, buffer.data(), static_cast<std::size_t>(got)))
            return err;
        at += static_cast<uint64_t>(got);
        sinceCheck += static_cast<uint64_t>(got);
    }
    return 0;
}

// Whether the two files hold the same bytes: a torn end a cut left named before the file was
// cut back is the one this attempt copied again.
bool SameContent(const std::string& a, const std::string& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat sa {}, sb {};
    bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 &&
                S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
    std::vector<char> x(same ? kBuffer : 0), y(same ? kBuffer : 0);
    for (uint64_t at = 0; same && at < static_cast<uint64_t>(sa.st_size);) {
        const ssize_t n = ReadAt(fa, x.data(), x.size(), at);
        same = n > 0 && ReadAt(fb, y.data(), static_cast<std::size_t>(n), at) == n &&
               std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) == 0;
        at += n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

// Whether the file at path holds exactly bytes [from, to) of fd.
bool HoldsRange(const std::string& path, int fd, uint64_t from, uint64_t to,
                const std::atomic<bool>* cancel) {
    const int kept = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    bool same = kept >= 0 && ::fstat(kept, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_size) == to - from;
    std::vector<char> x(same ? kBuffer : 0), y(same ? kBuffer : 0);
    for (uint64_t at = 0; same && at < to - from && !Cancelled(cancel);) {
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(kBuffer, to - from - at));
        const ssize_t n = ReadAt(kept, x.data(), want, at);
        same = n == static_cast<ssize_t>(want) && ReadAt(fd, y.data(), want, from + at) == n &&
               std::memcmp(x.data(), y.data(), want) == 0;
        at += want;
    }
    if (kept >= 0)
        ::close(kept);
    return same && !Cancelled(cancel);
}

// The torn end already kept whole beside the file (a cut came between its name and the file's
// cut): nothing is copied again and no room is asked for it.
bool FindKept(int fd, uint64_t from, uint64_t to, const std::string& filePath, std::string& kept,
              const std::atomic<bool>* cancel) {
    for (int n = 0; n < 1000; ++n) {
        const std::string name = filePath + ".torn" + (n ? "." + std::to_string(n) : "");
        if (!Exists(name))
            return false;
        if (HoldsRange(name, fd, from, to, cancel)) {
            kept = name;
            return true;
        }
    }
    return false;
}

// Whether the name holds the open file.
bool StillNamed(int fd, const std::string& path) {
    SFileIdentity ours, there;
    const int check = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool still = check >= 0 && IdentityOf(fd, ours) == 0 &&
                       IdentityOf(check, there) == 0 && SameInode(ours, there) &&
                       ours.device == there.device;
    if (check >= 0)
        ::close(check);
    return still;
}

// The copy before it has its name: unnamed (O_TMPFILE), so that a kill leaves nothing and no one
// sees it half written; a named hidden file, locked while written, where the file system has no
// unnamed files.
struct STemporary {
    int fd = -1;       // open for writing, -1 when none
    std::string named; // the named temporary's path; empty when unnamed
    ~STemporary() {
        if (fd >= 0)
            ::close(fd);
    }
    // A path that opens it.
    std::string Source() const {
        return named.empty() ? "/proc/self/fd/" + std::to_string(fd) : named;
    }
};

// An exclusive lock on the whole open file, not waited for; 0 or errno (EAGAIN: held).
int LockWhole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    return errno == EACCES ? EAGAIN : errno;
}

// Opens the temporary in the file's directory; 0 or errno.
int OpenTemporary(const std::string& filePath, STemporary& out) {
    const std::string directory = DirectoryOf(filePath);
    out.fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (out.fd >= 0)
        return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    const std::string named = TornTemporaryPath(filePath);
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out.fd >= 0)
            break;
        if (errno != EEXIST || attempt == 1)
            return errno;
        if (const int err = RemoveStaleTornTemporary(filePath))
            return err;
    }
    out.named = named;
    const int err = LockWhole(out.fd);
    return err == EAGAIN ? EEXIST : 0; // taken for stale by another seal at this instant
}

// Gives the temporary the name to, never replacing a file there; 0 or errno (EEXIST).
int Give(const STemporary& temporary, const std::string& to) {
    if (!temporary.named.empty())
        return MoveFileNoReplace(temporary.named, to);
    return ::linkat(AT_FDCWD, temporary.Source().c_str(), AT_FDCWD, to.c_str(),
                    AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
}

// Takes the name back from it; 0 or errno.
int TakeBack(const STemporary& temporary, const std::string& from) {
    if (!temporary.named.empty())
        return ::rename(from.c_str(), temporary.named.c_str()) == 0 ? 0 : errno;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

// The temporary given a free torn-end name after the file's; 0 or errno.
int Name(const STemporary& temporary, const std::string& filePath, std::string& kept) {
    for (int n = 0; n < 1000; ++n) {
        kept = filePath + ".torn" + (n ? "." + std::to_string(n) : "");
        const int err = Give(temporary, kept);
        if (err == 0)
            return SyncParentDirectory(kept);
        if (err != EEXIST)
            return err;
        if (SameContent(kept, temporary.Source())) {
            if (!temporary.named.empty())
                ::unlink(temporary.named.c_str());
            return SyncParentDirectory(kept);
        }
    }
    return EEXIST;
}

} // namespace

std::string TornTemporaryPath(const std::string& filePath) {
    const std::string directory = DirectoryOf(filePath);
    return (directory == "/" ? "" : directory) + "/." + BaseNameOf(filePath) + ".torn.tmp";
}

int FreeBytesOf(int fd, uint64_t& bytes) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0)
        return errno;
    bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return 0;
}

int RemoveStaleTornTemporary(const std::string& filePath) {
    const std::string temporary = TornTemporaryPath(filePath);
    const int fd = ::open(temporary.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    struct stat st {};
    int err = ::fstat(fd, &st) == 0 ? 0 : errno;
    // Locked: a seal writes it now. Else its writer is gone.
    if (!err && S_ISREG(st.st_mode) && LockWhole(fd) == 0 &&
        ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        err = errno;
    ::close(fd);
    return err;
}

int LockForSeal(int fd) {
    return LockWhole(fd);
}

int KeepTornEnd(int fd, uint64_t from, uint64_t to, uint64_t reserveBytes, std::string& filePath,
                std::string& kept, STornRoom& room, const std::atomic<bool>* cancel) {
    if (FindKept(fd, from, to, filePath, kept, cancel))
        return 0;
    if (Cancelled(cancel))
        return ECANCELED;
    // A partial copy a kill left under the named temporary.
    if (const int err = RemoveStaleTornTemporary(filePath))
        return err;
    bool fits = false;
    if (const int err = Room(fd, to - from, reserveBytes, room, fits))
        return err;
    if (!fits)
        return ENOSPC;
    STemporary out;
    int err = OpenTemporary(filePath, out);
    if (!err) {
        // The space taken at once: the recording beside it cannot run out of it during the copy.
        err = ::fallocate(out.fd, 0, 0, static_cast<off_t>(to - from)) == 0 ? 0 : errno;
        const bool allocated = err == 0;
        if (err == EOPNOTSUPP || err == ENOSYS)
            err = 0;
        if (!err)
            err = Copy(fd, from, to, out.fd, allocated, reserveBytes, room, cancel);
        if (!err && ::fsync(out.fd) != 0)
            err = errno;
    }
    // Named after the file where it is now; moved aside meanwhile, the name follows it.
    for (int attempt = 0; !err; ++attempt) {
        if (!StillNamed(fd, filePath)) {
            SFileIdentity ours;
            std::string moved;
            if (IdentityOf(fd, ours) == 0 && FindByInode(DirectoryOf(filePath), ours, moved) == 0)
                filePath = moved;
        }
        err = Name(out, filePath, kept);
        if (err || attempt == 2 || StillNamed(fd, filePath))
            break;
        // Moved between the look and the name: the name taken back, given again.
        err = TakeBack(out, kept);
    }
    if (err && !out.named.empty() && out.fd >= 0)
        ::unlink(out.named.c_str());
    return err;
}

} // namespace platform
