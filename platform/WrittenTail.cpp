/*
 * Checks and trims the tail of a log file against the bytes its writer was writing, guarding every
 * open by the file's identity. OpenSame opens without following links and without blocking. It
 * accepts only a regular file whose inode and birth time match, failing with ESTALE otherwise.
 * ReadWrittenTail compares bytes from the offset in 64 KiB preads and reports Gone, Differs or
 * Matched with a count. CutWrittenTail truncates to a length and fsyncs, returning 0 or the errno.
 */
#include "platform/WrittenTail.h"

#include "platform/FileIdentity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The file at path if it is still the one of inode and birth time (an inode number is soon
// given to a new file), else -1 with errno (ESTALE: another file).
int OpenSame(const std::string& path, uint64_t inode, int64_t born, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    SFileIdentity found;
    SFileIdentity expected;
    expected.inode = inode;
    expected.bornNs = born;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IdentityOf(fd, found) != 0 ||
        !SameInode(found, expected)) {
        ::close(fd);
        // A failed fstat or identity read is also reported as ESTALE, that is, as another file.
        errno = ESTALE;
        return -1;
    }
    return fd;
}

} // namespace

SWrittenTail ReadWrittenTail(const std::string& path, uint64_t inode, int64_t born, uint64_t offset,
                             const unsigned char* expected, std::size_t size) {
    SWrittenTail tail;
    const int fd = OpenSame(path, inode, born, O_RDONLY);
    // The outcome stays Gone; the reason comes from errno.
    if (fd < 0) {
        tail.reason =
            errno == ESTALE ? path + " is another file now" : path + ": " + std::strerror(errno);
        return tail;
    }
    struct stat st {};
    ::fstat(fd, &st);
    tail.length = uint64_t(st.st_size);
    if (tail.length < offset) {
        tail.outcome = SWrittenTail::Differs;
        tail.reason = path + " is shorter than where the write began";
        ::close(fd);
        return tail;
    }
    // Length 1000, offset 900, size 300: compares 100 bytes.
    const std::size_t there = std::size_t(std::min<uint64_t>(tail.length - offset, size));
    unsigned char buffer[65536];
    std::size_t done = 0;
    bool same = true;
    while (done < there && same) {
        const std::size_t part = std::min(sizeof buffer, there - done);
        const ssize_t got = ::pread(fd, buffer, part, off_t(offset + done));
        // A read of 0 means the file shrank after fstat.
        if (got <= 0) {
            tail.outcome = SWrittenTail::Differs;
            tail.reason = path + ": " + (got < 0 ? std::strerror(errno) : "shorter than it says");
            ::close(fd);
            return tail;
        }
        const std::size_t n = std::size_t(got);
        // done advances only by the equal prefix, so matched counts bytes up to the first
        // difference.
        const auto mismatch = std::mismatch(buffer, buffer + n, expected + done);
        done += std::size_t(mismatch.first - buffer);
        same = mismatch.first == buffer + n;
    }
    ::close(fd);
    tail.matched = done;
    // Only the bytes that were being written may follow the offset: anything else is not the
    // writer's.
    if (!same || (done < size && tail.length > offset + done)) {
        tail.outcome = SWrittenTail::Differs;
        tail.reason = path + " holds other bytes where the write began";
        return tail;
    }
    // In the 1000/900/300 case with equal bytes, matched is 100 and 200 bytes did not get there.
    tail.outcome = SWrittenTail::Matched;
    return tail;
}

int CutWrittenTail(const std::string& path, uint64_t inode, int64_t born, uint64_t length) {
    const int fd = OpenSame(path, inode, born, O_WRONLY);
    if (fd < 0)
        return errno;
    int err = 0;
    // The fsync makes the cut durable when 0 is returned.
    if (::ftruncate(fd, off_t(length)) != 0 || ::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    return err;
}

} // namespace platform
