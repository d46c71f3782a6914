// Where a copy of the recording says what it is about to write, and to which file, before it
// writes: a process that comes after a kill tells from it what reached the file (the queue's
// ring keeps it, see docs/ring.md, "Exactly once across a kill").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct SWriteAccount {
    // The queue's records [first, end) are about to be written at offset of the file open.
    std::function<void(uint64_t first, uint64_t end, uint64_t offset)> writing;
    // The file written from now on: device, inode, birth time (ns, 0: not kept) and native path;
    // inode 0: none open (a close).
    std::function<void(uint64_t device, uint64_t inode, int64_t born, const std::string& path)>
        writingTo;
};
