// What a log file holds where its writer was writing when the process died, against the bytes
// it was writing: the next process writes again exactly what did not get there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct SWrittenTail {
    enum EOutcome {
        Gone,    // no file of that inode under the path any more
        Matched, // the file ends within or after the bytes, and holds `matched` of them
        Differs, // the file is shorter than the offset, or its bytes there are not these
    };
    EOutcome outcome = Gone;
    uint64_t length = 0;  // the file's length
    uint64_t matched = 0; // bytes from the offset on that equal the expected ones
    std::string reason;   // Gone, Differs: why, in words
};

// Opens path without following a link; when it is still the file of inode and birth time
// (0: not known), compares its bytes from offset on with expected[0, size).
SWrittenTail ReadWrittenTail(const std::string& path, uint64_t inode, int64_t born, uint64_t offset,
                             const unsigned char* expected, std::size_t size);

// Cuts the file at path, when it is still that file, back to length and syncs it; 0 or errno
// (ESTALE: another file).
int CutWrittenTail(const std::string& path, uint64_t inode, int64_t born, uint64_t length);

} // namespace platform
