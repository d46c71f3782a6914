// What the start command of a recording set, kept as the recording's records of the note while
// the recording is on, so that a logger that starts after a crash, a kill or a service restart
// resumes it: "directory", "pattern", "interval", "port" and "since" (Unix time of the start).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SRecordingParameters {
    std::string directory;       // directory as the command gave it (the suite's form)
    std::string pattern;         // file-name pattern
    int32_t intervalMinutes = 0; // minutes between rotations
    int32_t dataPort = 0;        // UDP port the datagrams came to; 0: none (or none usable)
    int64_t since = 0;           // Unix time of the start command
    // The data socket's drop counter as far as the recording accounted for it (reported, or
    // dropped while nothing was recorded), and that socket's inode: a kept socket's counter
    // counts over every process that read it.
    uint64_t socketInode = 0;
    uint32_t socketDrops = 0;
};

using NoteRecords = std::vector<std::pair<std::string, std::string>>;

// The note's records of the recording.
NoteRecords ToNoteRecords(const SRecordingParameters& recording);
// The recording the records keep; false when they keep none (no directory). A resume replays
// the start, so each value is read as the start sentence reads its field: the interval as
// field 5 (IntervalField), the directory and the pattern as they stand (the pattern is judged
// where every start's is, when its file is opened); a port outside the data port token's range
// gives 0.
bool FromNoteRecords(const NoteRecords& records, SRecordingParameters& recording);

// The interval of a start sentence's field 5, or of a note: a decimal number read as far as its
// digits go (no digits give 0), held to 32 bits: one that overflows gives the nearest end of
// the range, never a value wrapped round.
int32_t IntervalField(const std::string& text);

// The start sentence's field that gives value back when a start posts it: value itself, or empty
// when value is what the field's token gives without it; false when neither can (a comma or a
// line end in value would split the sentence elsewhere).
bool StartField(const std::string& value, const std::string& tokenValue, std::string& field);

// Whether a recording is on and is to be resumed: the controller's view, kept in one place.
struct SRecordingState {
    SRecordingParameters parameters; // the recording that is on
    bool on = false;                 // from its start command to the operator's stop or end
    bool resumeEnabled = true;       // RUNT_PARAM_DAX_RESUME: a start resumes one left on
    bool looked = false;             // the first wait for logging looked for one to resume
    int64_t interruptedAt = 0;       // Unix time the run before last wrote the one it left on
};
