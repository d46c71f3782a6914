// The logger's durable note of its recording: the log files it owes something (a seal after a
// cut, or a checksum file), each named by path and identity with the length the logger knows
// durable, and the recording's own parameters.
//
// Place: the suite's scratch directory, "<process name>.recording" ($VORM_ROOT/c/temp/): local to
// the station like the token store's lock, outside the data directory (an archiving job that
// copies or empties it never carries or loses the note), one per logger process name.
//
// Format: text, one "key value" record per line, the value escaped ("\\" and "\n" for '\' and
// a line feed). The first line is "DAXLogger recording note 2". Records before the first "file"
// belong to the recording (its parameters, in order); "file PATH" begins a file's entry, whose
// records follow it: "device N", "inode N", "born NS" (birth time, ns; absent when the file
// system keeps none), "head BYTES HEX" (SHA-256 of the first bytes), "state open|closed" (open:
// being written or cut while written; closed: closed whole, owed its checksum file), "durable
// BYTES DATAGRAMS" (a datagram boundary the logger synced), "digest HEX" (closed: the file's
// SHA-256), "stale PATH" (closed: moved aside from PATH; a checksum file under PATH naming
// PATH's base name is stale unless PATH's content matches it), "parent DEVICE INODE BORN" (the
// directory it was written in, BORN 0 without birth times: a directory removed since is told from a disk not mounted). The
// last line is "end": a note
// without it is not the logger's whole note. Records of other keys are kept as they are. A note of the first format (a comment line, then one
// path a line) reads as entries without identity.
#pragma once

#include "platform/FileIdentity.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One log file the note names.
struct SNoteEntry {
    std::string path;            // native path it was written under
    SFileIdentity identity;      // which file it is; inode 0: not known (first format)
    bool closed = false;         // closed whole, owed only its checksum file
    bool durableKnown = false;   // durableBytes holds a boundary the logger synced
    uint64_t durableBytes = 0;   // the file's bytes [0, durableBytes) are whole datagrams, synced
    uint64_t durableDatagrams = 0; // how many datagrams those bytes hold
    std::string digest;          // closed: SHA-256 of the whole file (hex), empty when not known
    std::string staleFrom;       // closed: moved aside from there, its checksum file maybe left
    SFileIdentity parent;        // the directory it was written in; inode 0: not noted
    std::vector<std::pair<std::string, std::string>> extra; // records of other keys
    uint64_t key = 0; // the run's own name for the entry, never written: a freed inode taken
                      // again gives two entries one identity where no birth time tells them apart
};

struct SRecordingNote {
    std::vector<std::pair<std::string, std::string>> parameters; // the recording's records
    std::vector<SNoteEntry> files;                               // the files, in order
    bool Empty() const { return parameters.empty() && files.empty(); }
};

// "$VORM_ROOT/c/temp/<processName>.recording".
std::string RecordingNotePath(const std::string& processName);

// The note's text, and back; false when the text is no whole note.
std::string FormatRecordingNote(const SRecordingNote& note);
bool ParseRecordingNote(const std::string& text, SRecordingNote& note);

// Replaces the note whole and durably (temporary, fsync, rename, directory fsync); an empty note
// is removed, the removal synced as well. 0 or errno.
int WriteRecordingNote(const std::string& notePath, const SRecordingNote& note);

// Reads the note: 0, ENOENT when there is none, EINVAL when it is no whole note, else errno.
int ReadRecordingNote(const std::string& notePath, SRecordingNote& note);

} // namespace platform
