#include "platform/TornEnd.h"

#include "platform/FileIdentity.h"
#include "platform/RecordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kBuffer = 1 << 20;
// Without space taken ahead (fallocate), the room is looked at again after this many bytes.
constexpr uint64_t kRoomCheckBytes = 16 << 20;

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

// The temporary given a free torn-end name after the file's; 0 or errno.
int Name(const std::string& temporary, const std::string& filePath, std::string& kept) {
    for (int n = 0; n < 1000; ++n) {
        kept = filePath + ".torn" + (n ? "." + std::to_string(n) : "");
        const int err = MoveFileNoReplace(temporary, kept);
        if (err == 0)
            return SyncParentDirectory(kept);
        if (err != EEXIST)
            return err;
        if (SameContent(kept, temporary)) {
            ::unlink(temporary.c_str());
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

int KeepTornEnd(int fd, uint64_t from, uint64_t to, uint64_t reserveBytes, std::string& filePath,
                std::string& kept, STornRoom& room, const std::atomic<bool>* cancel) {
    const std::string temporary = TornTemporaryPath(filePath);
    // A partial copy a kill left: only this file's seal writes that name.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return errno;
    bool fits = false;
    if (const int err = Room(fd, to - from, reserveBytes, room, fits))
        return err;
    if (!fits)
        return ENOSPC;
    const int out =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return errno;
    // The space taken at once: the recording beside it cannot run out of it during the copy.
    int err = ::fallocate(out, 0, 0, static_cast<off_t>(to - from)) == 0 ? 0 : errno;
    const bool allocated = err == 0;
    if (err == EOPNOTSUPP || err == ENOSYS)
        err = 0;
    if (!err)
        err = Copy(fd, from, to, out, allocated, reserveBytes, room, cancel);
    if (!err && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    // Named after the file where it is now; moved aside meanwhile, the name follows it.
    std::string named = temporary;
    for (int attempt = 0; !err; ++attempt) {
        if (!StillNamed(fd, filePath)) {
            SFileIdentity ours;
            std::string moved;
            if (IdentityOf(fd, ours) == 0 && FindByInode(DirectoryOf(filePath), ours, moved) == 0)
                filePath = moved;
        }
        err = Name(named, filePath, kept);
        if (err || attempt == 2 || StillNamed(fd, filePath))
            break;
        // Moved between the look and the name: back under the temporary, named again.
        err = ::rename(kept.c_str(), temporary.c_str()) == 0 ? 0 : errno;
        named = temporary;
    }
    if (err)
        ::unlink(temporary.c_str());
    return err;
}

} // namespace platform
