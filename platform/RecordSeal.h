// Sealing a recording the note names: a file a cut left open (power, kill, crash), or one closed
// whole and owed only its checksum file. The seal trusts only what the logger itself knows: the
// file's identity and the datagram boundary it synced (see RecordingNote.h), never a length
// field alone. A checksum file that matches the whole file settles it. Otherwise the bytes up to
// the boundary are kept as they are; the bytes after it are kept when they are whole datagrams
// to the end of the file (bytes 0-3 the datagram's length, little endian, 4-7 "#DAX"), else they
// are moved to "<file>.torn" (see TornEnd.h) and the file is cut back to the boundary. Where it
// cannot tell, or the file may be another program's (a second name, no datagram at its start),
// the file is left whole and no checksum file is written.
#pragma once

#include "platform/RecordingNote.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The datagram's length when the bytes at data begin one that is whole within available, else 0.
std::size_t WholeDatagramAt(const unsigned char* data, std::size_t available);

// True when data holds whole datagrams exactly to its end; their number in *datagrams.
bool ChainsToEnd(const unsigned char* data, std::size_t size, uint64_t* datagrams);

// What one attempt came to.
enum class ESeal {
    Sealed,  // whole now (cut back where it was torn), its checksum file written when wanted
    Settled, // its checksum file matches it already: nothing was done
    Kept,    // left whole, no checksum file: it is not the logger's, or the seal cannot tell
    Gone,    // no file of that identity is there any more
    Retry,   // a step failed (error): worth another attempt later
    NoRoom,  // left whole for now: its torn end does not fit beside the reserve kept free
};

// What a seal has done so far, kept between attempts so that none redoes finished work.
struct SSealProgress {
    std::string tornPath;  // the bytes after the boundary are kept there, synced
    uint64_t cutBytes = 0; // how many
    bool cut = false;      // the file is cut back to the boundary, synced
    uint64_t tornSize = 0; // the file's length when the bytes after its boundary were found to
                           // be no whole datagrams (0: not known): not read again at that length
    uint64_t tornFrom = 0; // then: where the whole datagrams after the boundary end
    uint64_t tornDatagrams = 0; // and how many they are
    uint64_t cutAt = 0;    // the length the file was cut back to (cut)
    const std::atomic<bool>* cancel = nullptr; // when set and true, a long read stops (ECANCELED)
};

struct SSealResult {
    ESeal outcome = ESeal::Retry;
    int error = 0;             // Retry: errno of the step that failed
    std::string reason;        // Kept, Gone, Retry: why, in words
    std::string path;          // where the file was found
    uint64_t datagrams = 0;    // whole datagrams the file holds
    uint64_t bytes = 0;        // its length once sealed
    uint64_t cutBytes = 0;     // bytes moved from its end into cutPath (NoRoom: to be moved)
    std::string cutPath;       // where those are kept, when there were any
    std::string digest;        // SHA-256 of the sealed file (hex), when taken
    bool sidecarWritten = false;
    uint64_t neededBytes = 0;  // NoRoom: free bytes the torn end needs, the reserve included
    uint64_t freeBytes = 0;    // NoRoom: free bytes found
};

// Whether the seal takes the file open at fd for the entry's file: under the entry's own name
// (underItsName) a file of its inode whose first bytes agree, or on another file system one
// whose first bytes agree; under another name in its directory only one whose birth time or
// first bytes confirm its inode.
bool SealTakes(const SNoteEntry& entry, int fd, bool underItsName);

// Why the seal leaves the file open at fd, which it takes for the entry's file, as it is (a
// second name, not a .dax file, no datagram at its start, being written, a length the note
// cannot vouch for); empty when it seals it. The one decision of the seal and of daxctl
// verify's promise of a seal.
std::string SealRefusal(const SNoteEntry& entry, int fd, const std::string& path);

// One attempt at sealing the entry's file (checksum file only when withSidecar). A torn end is
// copied only when its file system keeps reserveBytes free beside it.
SSealResult SealRecording(const SNoteEntry& entry, bool withSidecar, SSealProgress& progress,
                          uint64_t reserveBytes = 0);

// Removes the checksum file under fromNative that names its base name, left by a cut during a
// move aside, unless the file now there has the content it describes; the removal is synced.
// 0 (removed or nothing to remove) or errno.
int RemoveStaleSidecar(const std::string& fromNative, const std::atomic<bool>* cancel);

} // namespace platform
