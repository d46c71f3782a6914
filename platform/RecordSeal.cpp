#include "platform/RecordSeal.h"

#include "platform/ChecksumSidecar.h"
#include "platform/RecordFile.h"
#include "platform/Sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxDatagram = 65535;
constexpr std::size_t kWindow = 4 << 20;

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// Copies the file's bytes from offset to its end into a new file beside it; 0 or errno.
int KeepTail(int fd, uint64_t from, uint64_t to, const std::string& path, std::string& kept) {
    int out = -1;
    for (int n = 0; n < 1000 && out < 0; ++n) {
        kept = path + ".torn" + (n ? "." + std::to_string(n) : "");
        out = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0 && errno != EEXIST)
            return errno;
    }
    if (out < 0)
        return EEXIST;
    std::vector<char> buffer(1 << 20);
    int err = 0;
    for (uint64_t at = from; at < to && !err;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), to - at));
        const ssize_t got = ReadAt(fd, buffer.data(), want, at);
        if (got <= 0) {
            err = got < 0 ? errno : EIO;
            break;
        }
        for (ssize_t done = 0; done < got && !err;) {
            const ssize_t n =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                err = n < 0 ? errno : ENOSPC;
            else
                done += n;
        }
        at += static_cast<uint64_t>(got);
    }
    if (!err && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    if (!err)
        err = SyncParentDirectory(kept);
    if (err)
        ::unlink(kept.c_str());
    return err;
}

} // namespace

std::size_t WholeDatagramAt(const unsigned char* data, std::size_t available) {
    if (available < kHeader || std::memcmp(data + 4, "#DAX", 4) != 0)
        return 0;
    const std::size_t length =
        static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
        static_cast<std::size_t>(data[2]) << 16 | static_cast<std::size_t>(data[3]) << 24;
    return length >= kHeader && length <= kMaxDatagram && length <= available ? length : 0;
}

SSealResult SealRecording(const std::string& nativePath, bool withSidecar) {
    SSealResult result;
    const int fd = ::open(nativePath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return result;
    }
    Sha256 sha;
    if (!sha.Reset()) {
        result.error = ENOMEM;
        ::close(fd);
        return result;
    }
    // A window of the file; while more is to come it holds at least a datagram's worth.
    std::vector<char> window(kWindow);
    uint64_t windowAt = 0; // file offset of window[0]
    std::size_t have = 0, at = 0;
    bool end = false;
    for (;;) {
        if (!end && have - at < kMaxDatagram + kHeader) {
            std::memmove(window.data(), window.data() + at, have - at);
            windowAt += at;
            have -= at;
            at = 0;
            const ssize_t got =
                ReadAt(fd, window.data() + have, window.size() - have, windowAt + have);
            if (got < 0) {
                result.error = errno;
                ::close(fd);
                return result;
            }
            have += static_cast<std::size_t>(got);
            end = have < window.size();
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(window.data()) + at;
        const std::size_t length = WholeDatagramAt(bytes, have - at);
        if (length == 0)
            break;
        sha.Update(bytes, length);
        ++result.datagrams;
        at += length;
    }
    result.bytes = windowAt + at;
    result.digest = sha.FinishHex();
    // Read to the end, or stopped within a full window: the length seen decides.
    const uint64_t size = static_cast<uint64_t>(st.st_size) > windowAt + have
                              ? static_cast<uint64_t>(st.st_size)
                              : windowAt + have;
    result.cutBytes = size - result.bytes;
    if (result.cutBytes > 0) {
        int err = KeepTail(fd, result.bytes, size, nativePath, result.cutPath);
        while (!err && ::ftruncate(fd, static_cast<off_t>(result.bytes)) != 0)
            err = errno == EINTR ? 0 : errno;
        if (!err && ::fsync(fd) != 0)
            err = errno;
        if (err) {
            result.error = err;
            ::close(fd);
            return result;
        }
    }
    ::close(fd);
    result.whole = true;
    if (!withSidecar)
        return result;
    std::string hex, name;
    if (result.cutBytes == 0 && ReadSidecar(nativePath, hex, name) == 0 && hex == result.digest &&
        name == BaseName(nativePath)) {
        result.alreadySealed = true;
        return result;
    }
    result.error = result.digest.empty() ? ENOMEM : WriteSidecar(nativePath, result.digest);
    result.sidecarWritten = result.error == 0;
    return result;
}

} // namespace platform
