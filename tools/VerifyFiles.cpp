#include "tools/VerifyFiles.h"

#include "tools/Progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace feed {

namespace {

// What a file that is not a regular one is, in words.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a directory";
    return "not a regular file";
}

// Read to its end: a pipe's size is not known beforehand.
constexpr uint64_t kToTheEnd = UINT64_MAX;

// Opens a recorded file for reading, links followed; its size then in *size (kToTheEnd for a
// pipe, such as a shell's <(zcat ...)). A pipe is opened without waiting for a writer: one that
// has none reads as empty. Anything else but a regular file is refused before it is opened: a
// device may never end (/dev/zero) or act on being opened. -1 with the reason said on standard
// error.
int OpenRecorded(const std::string& path, uint64_t* size) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        std::fprintf(stderr, "daxctl: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    const auto readable = [](mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); };
    const char* refused = readable(before.st_mode) ? nullptr : KindOf(before.st_mode);
    int fd = -1;
    if (!refused) {
        // Not waiting for a FIFO's writer, also should the name have become one since.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "daxctl: cannot read %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return -1;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !readable(opened.st_mode)) {
            refused = KindOf(opened.st_mode);
        } else if (S_ISFIFO(opened.st_mode)) {
            // Reads then wait for what the writer sends, and end when it closes.
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            *size = kToTheEnd;
        } else {
            *size = static_cast<uint64_t>(opened.st_size);
        }
    }
    if (refused) {
        std::fprintf(stderr,
                     "daxctl: cannot read %s: it is %s, not a regular file; verify reads "
                     "recorded files and pipes only\n",
                     path.c_str(), refused);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Reads the files into the verifier piece by piece: files of any size in bounded memory, and
// progress while reading. Each file up to the size it had when opened: one still growing (being
// recorded) is verified as far as that.
bool ReadFiles(const std::vector<std::string>& paths, CVerifier& verifier,
               checksum::CFileSums& sums) {
    uint64_t totalBytes = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            totalBytes = 0;
            break;
        }
        totalBytes += static_cast<uint64_t>(st.st_size);
    }
    progress::CProgress shown("verify", {true, nullptr}, totalBytes);
    std::vector<char> piece(4 << 20);
    uint64_t done = 0;
    for (const std::string& path : paths) {
        uint64_t left = 0;
        const int fd = OpenRecorded(path, &left);
        if (fd < 0)
            return false;
        sums.Begin(path);
        int err = 0;
        while (left > 0) {
            const std::size_t want =
                left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
            const ssize_t got = ::read(fd, piece.data(), want);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                err = errno;
            if (got <= 0)
                break; // an error, or the file was cut shorter while read
            verifier.AddChunk(piece.data(), static_cast<std::size_t>(got));
            sums.Add(piece.data(), static_cast<std::size_t>(got));
            if (left != kToTheEnd)
                left -= static_cast<uint64_t>(got);
            done += static_cast<uint64_t>(got);
            shown.Update(done);
        }
        ::close(fd);
        if (err != 0) {
            std::fprintf(stderr, "daxctl: cannot read %s: %s\n", path.c_str(),
                         std::strerror(err));
            return false;
        }
        verifier.EndFile();
        sums.End();
    }
    shown.Finish();
    return true;
}

} // namespace feed
