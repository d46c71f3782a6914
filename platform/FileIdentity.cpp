/*
 * Reads a file's identity with statx on an open descriptor and hashes its first bytes with pread,
 * which leaves the descriptor's offset where it was. DirectoryIdentity opens a directory only to
 * run IdentityOf on it, and FindByInode scans a directory for the inode that a stored identity
 * names. DirectoryOf and BaseNameOf split a path at its last slash.
 */
#include "platform/FileIdentity.h"

#include "platform/Sha256.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {

int IdentityOf(int fd, SFileIdentity& identity) {
    struct statx sx {};
    // An empty path with AT_EMPTY_PATH makes statx describe fd itself.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
        return errno;
    identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    identity.inode = sx.stx_ino;
    // The birth time counts only when the file system set STATX_BTIME in the mask; 2 seconds and 5
    // nanoseconds give 2000000005.
    identity.bornNs = (sx.stx_mask & STATX_BTIME)
                          ? static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 +
                                sx.stx_btime.tv_nsec
                          : 0;
    return 0;
}

int DirectoryIdentity(const std::string& path, SFileIdentity& identity) {
    // O_PATH gives a descriptor without reading the directory, which is all IdentityOf needs.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = IdentityOf(fd, identity);
    ::close(fd);
    return err;
}

bool SameInode(const SFileIdentity& a, const SFileIdentity& b) {
    // An unknown birth time (0) on either side does not keep two equal inode numbers apart.
    return a.inode != 0 && a.inode == b.inode &&
           (a.bornNs == 0 || b.bornNs == 0 || a.bornNs == b.bornNs);
}

namespace {

int HashOf(int fd, uint64_t length, std::string& hexDigest) {
    Sha256 sha;
    if (!sha.Reset())
        return ENOMEM;
    // At most 64 KiB is held at once; a length of 0 leaves the buffer empty and skips the loop,
    // giving the hash of no bytes.
    std::vector<char> buffer(static_cast<std::size_t>(length < 65536 ? length : 65536));
    for (uint64_t at = 0; at < length;) {
        const std::size_t want =
            static_cast<std::size_t>(length - at < buffer.size() ? length - at : buffer.size());
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before length is reached means the file is shorter than asked.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        sha.Update(buffer.data(), static_cast<std::size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    hexDigest = sha.FinishHex();
    return hexDigest.empty() ? ENOMEM : 0;
}

} // namespace

int HeadHashOf(int fd, uint64_t length, std::string& hexDigest) {
    const int err = HashOf(fd, length, hexDigest);
    if (err != EBADF)
        return err;
    // A descriptor opened for writing only: the same file opened again for reading.
    const int reader =
        ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return errno;
    const int again = HashOf(reader, length, hexDigest);
    ::close(reader);
    return again;
}

int FindByInode(const std::string& directory, const SFileIdentity& identity,
                std::string& nativePath) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return errno;
    int found = ENOENT;
    while (const dirent* entry = ::readdir(dir)) {
        // The entry's d_ino rules out most names without a stat; fstatat then confirms a regular
        // file, without following a link.
        if (entry->d_ino != identity.inode)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_ino != identity.inode)
            continue;
        // For the directory "/" this gives "/name" rather than "//name".
        nativePath = (directory == "/" ? "" : directory) + "/" + entry->d_name;
        found = 0;
        break;
    }
    ::closedir(dir);
    return found;
}

std::string DirectoryOf(const std::string& nativePath) {
    const auto slash = nativePath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "/a" gives "/", and "a/b/c" gives "a/b".
    return slash == 0 ? "/" : nativePath.substr(0, slash);
}

std::string BaseNameOf(const std::string& nativePath) {
    const auto slash = nativePath.find_last_of('/');
    return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

} // namespace platform
