#include "platform/ChecksumSidecar.h"

#include "platform/RecordFile.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kHexLength = 64;
constexpr std::size_t kMaxSidecarBytes = 8192; // one line: a hash and a file name

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The text under the target's name, whole or not at all. replace: over whatever file holds the
// name; otherwise EEXIST when it is taken.
int WriteWhole(const std::string& target, const std::string& text, bool replace) {
    // Hidden, and outside "*.sha256": a temporary a crash leaves is never taken for a checksum.
    const std::string temporary = DirectoryOf(target) + "/." + BaseName(target) + ".tmp";
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only this process writes the name: one that exists was left by a crash.
        if (fd < 0 && (errno != EEXIST || attempt > 0 || ::unlink(temporary.c_str()) != 0))
            return errno;
    }
    int err = WriteAll(fd, text);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err) {
        if (replace)
            err = ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
        else
            err = MoveFileNoReplace(temporary, target);
    }
    if (err) {
        ::unlink(temporary.c_str());
        return err;
    }
    return SyncParentDirectory(target);
}

bool IsHex(const std::string& text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::string SidecarPath(const std::string& nativePath) {
    return nativePath + ".sha256";
}

std::string SidecarLine(const std::string& hexDigest, const std::string& fileName) {
    std::string name;
    bool escaped = false;
    for (char c : fileName) {
        if (c == '\\' || c == '\n' || c == '\r') {
            name += '\\';
            name += c == '\\' ? '\\' : c == '\n' ? 'n' : 'r';
            escaped = true;
        } else {
            name += c;
        }
    }
    return (escaped ? "\\" : "") + hexDigest + "  " + name + "\n";
}

bool ParseSidecarLine(const std::string& text, std::string& hexDigest, std::string& fileName) {
    std::string line = text;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (line.find('\n') != std::string::npos)
        return false;
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped)
        line.erase(0, 1);
    if (line.size() < kHexLength + 3 || line[kHexLength] != ' ' ||
        (line[kHexLength + 1] != ' ' && line[kHexLength + 1] != '*'))
        return false;
    std::string hex = line.substr(0, kHexLength);
    if (!IsHex(hex))
        return false;
    std::string name;
    for (std::size_t i = kHexLength + 2; i < line.size(); ++i) {
        if (!escaped || line[i] != '\\') {
            name += line[i];
            continue;
        }
        if (++i == line.size())
            return false;
        const char c = line[i];
        if (c != '\\' && c != 'n' && c != 'r')
            return false;
        name += c == '\\' ? '\\' : c == 'n' ? '\n' : '\r';
    }
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    hexDigest = hex;
    fileName = name;
    return true;
}

int WriteSidecar(const std::string& nativePath, const std::string& hexDigest) {
    return WriteWhole(SidecarPath(nativePath), SidecarLine(hexDigest, BaseName(nativePath)), true);
}

int ReadSidecar(const std::string& nativePath, std::string& hexDigest, std::string& fileName) {
    const int fd = ::open(SidecarPath(nativePath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxSidecarBytes))
        err = EINVAL;
    std::string text;
    char buffer[kMaxSidecarBytes + 1];
    while (!err) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        else if (n == 0)
            break;
        else if ((text.append(buffer, static_cast<std::size_t>(n))).size() > kMaxSidecarBytes)
            err = EINVAL;
    }
    ::close(fd);
    if (err)
        return err;
    return ParseSidecarLine(text, hexDigest, fileName) ? 0 : EINVAL;
}

int MoveSidecar(const std::string& fromNative, const std::string& toNative) {
    std::string hex, name;
    const int err = ReadSidecar(fromNative, hex, name);
    if (err)
        return err;
    if (name != BaseName(fromNative))
        return EINVAL;
    const int written =
        WriteWhole(SidecarPath(toNative), SidecarLine(hex, BaseName(toNative)), false);
    if (::unlink(SidecarPath(fromNative).c_str()) != 0)
        return written ? written : errno;
    const int synced = SyncParentDirectory(fromNative);
    return written ? written : synced;
}

} // namespace platform
