#include "platform/RecordingNote.h"

#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kMaxNoteBytes = 1 << 20;
// The start of a line that keeps a field of the recording that is on.
constexpr char kFieldMark[] = "#@";

void AppendEscaped(std::string& text, const std::string& value) {
    for (char c : value) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
}

void AppendField(std::string& text, const char* name, const std::string& value) {
    text += std::string(kFieldMark) + name + "=";
    AppendEscaped(text, value);
    text += '\n';
}

int64_t ReadNumber(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return errno || end == text.c_str() ? 0 : v;
}

// A "#@name=value" line into the recording's fields; other comments are passed over.
void ReadField(const std::string& line, SRecordingParameters& recording) {
    if (line.compare(0, 2, kFieldMark) != 0)
        return;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    const std::string name = line.substr(2, equals - 2);
    const std::string value = line.substr(equals + 1);
    if (name == "directory")
        recording.directory = value;
    else if (name == "pattern")
        recording.pattern = value;
    else if (name == "interval")
        recording.intervalMinutes = static_cast<int32_t>(ReadNumber(value));
    else if (name == "port")
        recording.dataPort = static_cast<int32_t>(ReadNumber(value));
    else if (name == "since")
        recording.since = ReadNumber(value);
}

} // namespace

std::string RecordingNotePath(const std::string& processName) {
    return ScratchDirectory() + processName + ".recording";
}

int WriteRecordingNote(const std::string& notePath, const std::vector<std::string>& files,
                       const SRecordingParameters* recording) {
    if (files.empty() && !recording)
        return ::unlink(notePath.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    std::string text = "# DAXLogger: log files without a checksum file yet; a logger that "
                       "starts and finds this checks and seals them\n";
    if (recording) {
        text += "# The recording that is on, resumed by a logger that starts and finds this\n";
        AppendField(text, "directory", recording->directory);
        AppendField(text, "pattern", recording->pattern);
        AppendField(text, "interval", std::to_string(recording->intervalMinutes));
        AppendField(text, "port", std::to_string(recording->dataPort));
        AppendField(text, "since", std::to_string(recording->since));
    }
    for (const std::string& file : files) {
        if (!file.empty() && file[0] == '#')
            text += '\\'; // not a comment
        AppendEscaped(text, file);
        text += '\n';
    }
    return WriteFileWhole(notePath, text, true);
}

int ReadRecordingNote(const std::string& notePath, std::vector<std::string>& files,
                      SRecordingParameters* recording, bool* hasRecording) {
    files.clear();
    SRecordingParameters kept;
    if (hasRecording)
        *hasRecording = false;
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
            else if (comment)
                ReadField(line, kept);
            line.clear();
            comment = false;
        } else {
            line += c;
        }
    }
    // A last line without its line feed was cut while written: the note is replaced whole, so
    // this is no note of ours, and is ignored.
    if (recording)
        *recording = kept;
    if (hasRecording)
        *hasRecording = !kept.directory.empty();
    return 0;
}

} // namespace platform
