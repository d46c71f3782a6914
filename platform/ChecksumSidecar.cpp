#include "platform/ChecksumSidecar.h"

#include "platform/RecordFile.h"
#include "platform/WholeFile.h"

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
    // A copy made through Windows ends in CR LF; a CR of the name itself is escaped.
    if (!line.empty() && line.back() == '\r')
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
    return WriteFileWhole(SidecarPath(nativePath), SidecarLine(hexDigest, BaseName(nativePath)),
                          true);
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

int MoveSidecar(const std::string& fromNative, const std::string& toNative, std::string* digest) {
    std::string hex, name;
    const int err = ReadSidecar(fromNative, hex, name);
    if (err)
        return err;
    if (name != BaseName(fromNative))
        return EINVAL;
    if (digest)
        *digest = hex;
    const std::string from = SidecarPath(fromNative);
    const std::string to = SidecarPath(toNative);
    // Moved as it is first, which takes no space and goes to the disk with the file's own move
    // (one directory sync): the hash is never without a durable copy, and no checksum file is
    // left under the old name for the next file to take it.
    const int moved = MoveFileNoReplace(from, to);
    if (moved) {
        // The new name's is kept; the old one goes all the same.
        ::unlink(from.c_str());
        SyncParentDirectory(fromNative);
        return moved;
    }
    const int synced = SyncParentDirectory(toNative);
    const int written = WriteFileWhole(to, SidecarLine(hex, BaseName(toNative)), true);
    return written ? written : synced;
}

} // namespace platform
