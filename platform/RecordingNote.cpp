/*
 * Turns the logger's recording note into text and back, and reads and writes it as a file.
 * FormatRecordingNote writes the version line, the recording's parameters, each file's records and
 * a closing "end". ParseRecordingNote reads them back, and EntryRecord checks each known key, so a
 * note with no end or with a malformed known value is refused whole. Values pass through Escaped
 * on the way out and Unescaped on the way in, so a path holding a line feed stays one record.
 * WriteRecordingNote removes an empty note instead of writing it, and ReadRecordingNote caps what
 * it reads before parsing.
 */
#include "platform/RecordingNote.h"

#include "platform/Paths.h"
#include "platform/RecordFile.h"
#include "platform/WholeFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// A note longer than this reads as no note (EINVAL) instead of growing without bound.
constexpr std::size_t kMaxNoteBytes = 1 << 20;
// Must be the first line exactly: ParseRecordingNote refuses any other.
const char kVersionLine[] = "DAXLogger recording note 2";

// Only backslash and line feed are escaped, so a value never ends its record early; doubling the
// backslash lets Unescaped tell a literal backslash followed by n from an escaped line feed, e.g.
// a\b becomes a\\b.
std::string Escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash takes the next character as it is, except 'n', which becomes a line feed; a
        // lone backslash at the very end is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
            out += value[i] == 'n' ? '\n' : value[i];
        } else {
            out += value[i];
        }
    }
    return out;
}

void Record(std::string& text, const std::string& key, const std::string& value) {
    text += key;
    text += ' ';
    text += Escaped(value);
    text += '\n';
}

bool Number(const std::string& text, uint64_t& value) {
    // Only plain decimal digits pass, so no sign, blank or prefix that strtoull alone would
    // accept; errno then catches a value above 2^64-1 (ERANGE).
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool TwoWords(const std::string& text, std::string& first, std::string& second) {
    // Splits at the first blank only: the second word keeps any later blanks, which "parent"
    // relies on by splitting it once more.
    const auto blank = text.find(' ');
    if (blank == std::string::npos)
        return false;
    first = text.substr(0, blank);
    second = text.substr(blank + 1);
    return true;
}

// One record of a file's entry; false when a known key has a value it cannot have.
bool EntryRecord(SNoteEntry& entry, const std::string& key, const std::string& value) {
    std::string a, b;
    uint64_t n = 0, m = 0;
    if (key == "device")
        return Number(value, entry.identity.device);
    if (key == "inode")
        return Number(value, entry.identity.inode);
    if (key == "born") {
        if (!Number(value, n))
            return false;
        entry.identity.bornNs = static_cast<int64_t>(n);
        return true;
    }
    if (key == "head") {
        // The count must be a number and the hash exactly 64 characters, the hex length of a
        // SHA-256.
        if (!TwoWords(value, a, b) || !Number(a, n) || b.size() != 64)
            return false;
        entry.identity.headBytes = n;
        entry.identity.headHash = b;
        return true;
    }
    if (key == "state") {
        if (value != "open" && value != "closed")
            return false;
        entry.closed = value == "closed";
        return true;
    }
    if (key == "durable") {
        if (!TwoWords(value, a, b) || !Number(a, n) || !Number(b, m))
            return false;
        // Set apart from the numbers, so a synced boundary of 0 bytes still counts as known.
        entry.durableKnown = true;
        entry.durableBytes = n;
        entry.durableDatagrams = m;
        return true;
    }
    if (key == "digest") {
        entry.digest = value;
        return value.size() == 64;
    }
    if (key == "parent") {
        std::string inode, born;
        uint64_t bornNs = 0;
        // Three words: device, inode, birth time; inode 0 is refused because an entry with parent
        // inode 0 has no parent noted.
        if (!TwoWords(value, a, b) || !TwoWords(b, inode, born) || !Number(a, n) ||
            !Number(inode, m) || m == 0 || !Number(born, bornNs))
            return false;
        entry.parent.device = n;
        entry.parent.inode = m;
        entry.parent.bornNs = static_cast<int64_t>(bornNs);
        return true;
    }
    if (key == "stale") {
        entry.staleFrom = value;
        return !value.empty();
    }
    // Any other key is kept in order and written back after the known records, so a newer writer's
    // records survive a rewrite.
    entry.extra.emplace_back(key, value);
    return true;
}

// The first format: a comment line, then one escaped path a line.
bool ParseFirstFormat(const std::string& text, SRecordingNote& note) {
    std::string line;
    bool escape = false, comment = false;
    for (char c : text) {
        // A '#' at the start of a line marks it as a comment, dropped when its line ends.
        if (line.empty() && !escape && !comment && c == '#')
            comment = true;
        if (escape) {
            line += c == 'n' ? '\n' : c;
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (c == '\n') {
            // Blank and comment lines give no entry; a last line without a line feed is dropped as
            // well.
            if (!line.empty() && !comment) {
                SNoteEntry entry;
                entry.path = line;
                note.files.push_back(entry);
            }
            line.clear();
            comment = false;
        } else {
            line += c;
        }
    }
    // Always succeeds: any text starting with '#' reads as this format.
    return true;
}

} // namespace

std::string RecordingNotePath(const std::string& processName) {
    return ScratchDirectory() + processName + ".recording";
}

std::string FormatRecordingNote(const SRecordingNote& note) {
    std::string text = std::string(kVersionLine) + "\n";
    for (const auto& parameter : note.parameters)
        Record(text, parameter.first, parameter.second);
    for (const SNoteEntry& entry : note.files) {
        Record(text, "file", entry.path);
        const SFileIdentity& id = entry.identity;
        // Identity records are written only when known: inode 0 leaves out device and inode, and
        // no birth time leaves out born.
        if (id.inode != 0) {
            Record(text, "device", std::to_string(id.device));
            Record(text, "inode", std::to_string(id.inode));
        }
        if (id.bornNs > 0)
            Record(text, "born", std::to_string(id.bornNs));
        if (id.headBytes > 0)
            Record(text, "head", std::to_string(id.headBytes) + " " + id.headHash);
        // state is always written, so every parsed entry takes its closed flag from the note
        // rather than the default.
        Record(text, "state", entry.closed ? "closed" : "open");
        if (entry.durableKnown)
            Record(text, "durable",
                   std::to_string(entry.durableBytes) + " " +
                       std::to_string(entry.durableDatagrams));
        if (!entry.digest.empty())
            Record(text, "digest", entry.digest);
        if (!entry.staleFrom.empty())
            Record(text, "stale", entry.staleFrom);
        if (entry.parent.inode != 0)
            Record(text, "parent",
                   std::to_string(entry.parent.device) + " " + std::to_string(entry.parent.inode) +
                       " " + std::to_string(entry.parent.bornNs > 0 ? entry.parent.bornNs : 0));
        for (const auto& other : entry.extra)
            Record(text, other.first, other.second);
    }
    text += "end\n";
    return text;
}

bool ParseRecordingNote(const std::string& text, SRecordingNote& note) {
    // Reset first, so nothing from a note parsed earlier remains in it.
    note = SRecordingNote();
    // A leading '#' selects the first format.
    if (!text.empty() && text[0] == '#')
        return ParseFirstFormat(text, note);
    std::size_t at = 0;
    bool first = true, ended = false;
    while (at < text.size()) {
        const auto lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos)
            return false; // cut while written: no note of ours
        const std::string line = text.substr(at, lineEnd - at);
        at = lineEnd + 1;
        if (first) {
            if (line != kVersionLine)
                return false;
            first = false;
            continue;
        }
        // Nothing may follow "end": a note with any later line is refused.
        if (ended)
            return false;
        if (line == "end") {
            ended = true;
            continue;
        }
        // A line without a blank is a key with an empty value.
        const auto blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value =
            blank == std::string::npos ? std::string() : Unescaped(line.substr(blank + 1));
        if (key == "file") {
            SNoteEntry entry;
            entry.path = value;
            note.files.push_back(entry);
        } else if (note.files.empty()) {
            note.parameters.emplace_back(key, value);
        } else if (!EntryRecord(note.files.back(), key, value)) {
            return false;
        }
    }
    // Text with no "end", empty text included, is no whole note.
    return ended;
}

int WriteRecordingNote(const std::string& notePath, const SRecordingNote& note) {
    if (note.Empty()) {
        // A note already missing counts as removed.
        if (::unlink(notePath.c_str()) != 0)
            return errno == ENOENT ? 0 : errno;
        // A removed note that comes back after a cut would name files sealed long since.
        return SyncParentDirectory(notePath);
    }
    return WriteFileWhole(notePath, FormatRecordingNote(note), true);
}

int ReadRecordingNote(const std::string& notePath, SRecordingNote& note) {
    note = SRecordingNote();
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO.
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
        // A read of 0 ends the text; a failed read ends the loop as well, with err set.
        if (n <= 0)
            break;
        // Checked after each append, so reading stops as soon as the text passes the cap.
        if ((text.append(buffer, static_cast<std::size_t>(n))).size() > kMaxNoteBytes) {
            err = EINVAL;
            break;
        }
    }
    ::close(fd);
    if (err)
        return err;
    return ParseRecordingNote(text, note) ? 0 : EINVAL;
}

} // namespace platform
