// The logger's durable note of the log files it owes a checksum file: the one it has open, and
// any whose checksum file could not be written yet. Written before a file is created and synced,
// so that a file whose name survived a power cut is always in it; rewritten when the list
// changes; removed when it is empty. A note found at start names recordings that were cut.
//
// Place: the suite's scratch directory, "<process name>.recording" ($VORM_ROOT/c/temp/): local to
// the station like the token store's lock, outside the data directory (an archiving job that
// copies or empties it never carries or loses the note), one per logger process name.
// Format: text; a comment line starting with '#', then one native path per line, '\' and line
// feeds in a path escaped as "\\" and "\n".
#pragma once

#include <string>
#include <vector>

namespace platform {

// "$VORM_ROOT/c/temp/<processName>.recording".
std::string RecordingNotePath(const std::string& processName);

// Replaces the note with the list, whole and durable; an empty list removes it (no sync: a note
// that comes back after a cut names closed files, which the next start finds sealed).
// 0 or errno.
int WriteRecordingNote(const std::string& notePath, const std::vector<std::string>& files);

// The files a note names; 0, ENOENT when there is none, else errno.
int ReadRecordingNote(const std::string& notePath, std::vector<std::string>& files);

} // namespace platform
