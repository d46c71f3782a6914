// The torn end of a sealed recording, kept beside it as "<file>.torn" ("<file>.torn.N" when that
// name is taken): written to an unnamed temporary (a hidden named one where the file system has
// none), synced, and only then given its name, so that a file of that name is always a whole
// torn end and a kill leaves no partial copy behind. It is named after the recording's
// file where that file is when it gets its name (a new recording may move it aside meanwhile).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace platform {

// Reads up to size bytes at offset, fewer only at the end of the file (the seal's reads); -1 on
// error.
ssize_t ReadAt(int fd, char* to, std::size_t size, uint64_t offset);

// The hidden temporary beside the file that a torn end is written to where the file system has
// no unnamed files ("." name ".torn.tmp"), locked while written; one a kill left behind is
// removed by the next attempt, never taken for a torn end.
std::string TornTemporaryPath(const std::string& filePath);

// Removes the named temporary of the file a kill left (no seal holds its lock); 0 or errno.
int RemoveStaleTornTemporary(const std::string& filePath);

// The seal's lock on the recording's file open at fd for its whole work: exclusive, of the kind
// a writing logger holds, so that a writer and another seal both find it busy; not waited for.
// 0, EAGAIN when another holds it, else errno (a file system without locks).
int LockForSeal(int fd);

// Bytes free for an unprivileged writer on the file system of the open file; 0 or errno.
int FreeBytesOf(int fd, uint64_t& bytes);

// What KeepTornEnd found of the room for the copy, when it gave ENOSPC.
struct STornRoom {
    uint64_t needed = 0;    // the torn end's bytes and the reserve
    uint64_t available = 0; // free bytes found
};

// Copies bytes [from, to) of the recording's file open at fd into its torn end, only while its
// file system keeps reserveBytes free beside it (the live recording's room). filePath: where the
// file was found, updated to where it is when the torn end is named; kept: the torn end's path.
// A whole torn end of these bytes already named beside it is taken as it is. 0, ENOSPC when it does not fit (room says why; nothing is left behind), ECANCELED when cancel
// was set, else errno.
int KeepTornEnd(int fd, uint64_t from, uint64_t to, uint64_t reserveBytes, std::string& filePath,
                std::string& kept, STornRoom& room, const std::atomic<bool>* cancel);

} // namespace platform
