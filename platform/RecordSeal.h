// Sealing a recording that was cut (power, kill, crash): the file is checked datagram by
// datagram, a torn tail is cut off and kept beside it, and the file gets its checksum file.
// The framing read is the datagrams' own: bytes 0-3 the datagram's length in bytes (little
// endian, all of its bytes), bytes 4-7 "#DAX".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The datagram's length when the bytes at data begin one that is whole within available, else 0.
std::size_t WholeDatagramAt(const unsigned char* data, std::size_t available);

struct SSealResult {
    int error = 0;               // errno of the step that failed; ENOENT: there is no such file
    uint64_t datagrams = 0;      // whole datagrams the file holds
    uint64_t bytes = 0;          // their bytes: the file's length once sealed
    uint64_t cutBytes = 0;       // bytes cut from its end
    std::string cutPath;         // where those are kept, when there were any
    std::string digest;          // SHA-256 of the whole datagrams (lower-case hex)
    bool whole = false;          // the file holds whole datagrams only (cut back when it did not)
    bool alreadySealed = false;  // whole, and its checksum file names it with that digest
    bool sidecarWritten = false; // error tells why not, when it was wanted
};

// Everything from the first byte that does not begin a whole datagram to the end is a torn
// tail: it is copied to "<file>.torn" (".torn.1", ... when taken) and synced before the file is
// cut back and synced, so no byte is ever discarded. Then, when withSidecar, its checksum file
// is written unless one already matches.
SSealResult SealRecording(const std::string& nativePath, bool withSidecar);

} // namespace platform
