// Which file a path names, beyond the path: the device and inode number, the birth time where
// the file system keeps one, and a hash of the file's first bytes. A note that names a file by
// its identity is never taken for another file that later took its name.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct SFileIdentity {
    uint64_t device = 0;    // st_dev of the file system
    uint64_t inode = 0;     // st_ino; 0: no identity known
    int64_t bornNs = 0;     // birth time in ns since the epoch; 0: not kept by the file system
    uint64_t headBytes = 0; // how many of the first bytes headHash covers; 0: none yet
    std::string headHash;   // SHA-256 (hex) of bytes [0, headBytes)
};

// How many first bytes the head hash covers once the file is that long.
constexpr uint64_t kHeadBytes = 65536;

// Device, inode and birth time of an open file; 0 or errno.
int IdentityOf(int fd, SFileIdentity& identity);

// Device, inode and birth time of the directory at path; 0 or errno.
int DirectoryIdentity(const std::string& path, SFileIdentity& identity);

// The same inode and (where both are known) birth time. The device is left out: a disk may
// come back under another device number after a restart; the caller looks only where the file
// was (its directory).
bool SameInode(const SFileIdentity& a, const SFileIdentity& b);

// SHA-256 (hex) of the file's bytes [0, length) read through fd (also one open for writing
// only); 0 or errno (EIO: shorter).
int HeadHashOf(int fd, uint64_t length, std::string& hexDigest);

// The name in directory whose file has the identity's inode; 0, ENOENT when there is none, else
// errno (that of opening the directory).
int FindByInode(const std::string& directory, const SFileIdentity& identity,
                std::string& nativePath);

// "dir" of "dir/name", "." for a bare name.
std::string DirectoryOf(const std::string& nativePath);
// "name" of "dir/name".
std::string BaseNameOf(const std::string& nativePath);

} // namespace platform
