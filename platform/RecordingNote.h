// The logger's durable note of the log files it owes a checksum file: the one it has open, and
// any whose checksum file could not be written yet. Written before a file is created and synced,
// so that a file whose name survived a power cut is always in it; rewritten when the list
// changes; removed when it is empty. A note found at start names recordings that were cut.
//
// Place: the suite's scratch directory, "<process name>.recording" ($VORM_ROOT/c/temp/): local to
// the station like the token store's lock, outside the data directory (an archiving job that
// copies or empties it never carries or loses the note), one per logger process name.
// Format: text; a comment line starting with '#', then one native path per line, '\' and line
// feeds in a path escaped as "\\" and "\n". While a recording is on (from its start command to
// the operator's stop or end) the note also keeps what the start set, so that a logger that
// starts after a crash, a kill or a service restart resumes it: lines "#@directory=",
// "#@pattern=", "#@interval=", "#@port=" and "#@since=" (Unix time the recording started),
// escaped as the paths are. They begin with '#', so a reader of the older note passes over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What the start command of a recording set, kept in the note while the recording is on.
struct SRecordingParameters {
    std::string directory;       // directory as the command gave it (the suite's form)
    std::string pattern;         // file-name pattern
    int32_t intervalMinutes = 0; // minutes between rotations
    int32_t dataPort = 0;        // UDP port the datagrams came to
    int64_t since = 0;           // Unix time of the start command
};

// "$VORM_ROOT/c/temp/<processName>.recording".
std::string RecordingNotePath(const std::string& processName);

// Replaces the note with the list, whole and durable; an empty list and no recording removes it (no sync: a note
// that comes back after a cut names closed files, which the next start finds sealed).
// 0 or errno.
// recording: the recording that is on, or null.
int WriteRecordingNote(const std::string& notePath, const std::vector<std::string>& files,
                       const SRecordingParameters* recording = nullptr);

// The files a note names; 0, ENOENT when there is none, else errno.
// recording, when given, gets what the note keeps of a recording that is on, and *hasRecording
// says whether it keeps one (a directory is there).
int ReadRecordingNote(const std::string& notePath, std::vector<std::string>& files,
                      SRecordingParameters* recording = nullptr, bool* hasRecording = nullptr);

} // namespace platform
