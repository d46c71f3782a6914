#include "platform/RecordingNote.h"

#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kMaxNoteBytes = 1 << 20;

} // namespace

std::string RecordingNotePath(const std::string& processName) {
    return ScratchDirectory() + processName + ".recording";
}

int WriteRecordingNote(const std::string& notePath, const std::vector<std::string>& files) {
    if (files.empty())
        return ::unlink(notePath.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    std::string text = "# DAXLogger: log files without a checksum file yet; a logger that "
                       "starts and finds this checks and seals them\n";
    for (const std::string& file : files) {
        if (!file.empty() && file[0] == '#')
            text += '\\'; // not a comment
        for (char c : file) {
            if (c == '\\')
                text += "\\\\";
            else if (c == '\n')
                text += "\\n";
            else
                text += c;
        }
        text += '\n';
    }
    return WriteFileWhole(notePath, text, true);
}

int ReadRecordingNote(const std::string& notePath, std::vector<std::string>& files) {
    files.clear();
    const int fd = ::open(notePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    std::string text;
    char buffer[4096];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0 || (text.append(buffer, static_cast<std::size_t>(n))).size() > kMaxNoteBytes)
            break;
    }
    ::close(fd);
    if (err)
        return err;
    std::string line;
    bool escape = false, comment = false;
    for (char c : text) {
        if (line.empty() && !escape && !comment && c == '#')
            comment = true;
        if (escape) {
            line += c == 'n' ? '\n' : c;
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (c == '\n') {
            if (!line.empty() && !comment)
                files.push_back(line);
            line.clear();
            comment = false;
        } else {
            line += c;
        }
    }
    // A last line without its line feed was cut while written: the note is replaced whole, so
    // this is no note of ours, and is ignored.
    return 0;
}

} // namespace platform
