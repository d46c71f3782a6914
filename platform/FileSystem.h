// File-system calls of the program, on native paths (see Paths.h for the mapping).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when the path names an existing directory (stat; the working directory never changes).
bool IsDirectory(const std::string& nativePath);

// True when the path names an existing file of any kind.
bool Exists(const std::string& nativePath);

// What a name holds, seen with lstat(2): nothing is opened, so nothing can block.
enum class NameKind {
    None,  // no such name (or it cannot be looked at)
    File,  // a regular file or a symbolic link: moving it aside touches no other file
    Other, // a directory, FIFO, socket or device
};
NameKind KindOfName(const std::string& nativePath);

// mkdir of every level of the path that is missing; true when the directory exists afterwards.
bool MakeDirectories(const std::string& nativePath);

// Moves a file, replacing the target, copying across file systems (EXDEV) and then removing the
// source. Returns 0 or the errno of the failing step.
int MoveFileReplace(const std::string& from, const std::string& to);

// Bytes free for an unprivileged writer on the file system that holds the path, or (with
// nearestParent) its nearest existing parent while the path does not exist yet (statvfs).
// 0 or errno.
int AvailableBytes(const std::string& nativePath, uint64_t* bytes, bool nearestParent = true);

// Replaces the file's contents with text as one step for its readers: the text goes into a
// hidden temporary beside it (".<name>.tmp", mode 0644), which is then renamed over it. Not
// synced: for files that are rewritten often and matter only while fresh. 0 or errno.
int ReplaceFileText(const std::string& nativePath, const std::string& text);

// Removes a file; true when it is gone afterwards.
bool RemoveFile(const std::string& nativePath);

// When the file was last written, in Unix seconds; 0 when unknown.
int64_t ModifiedTime(const std::string& nativePath);

// The same in Unix milliseconds; 0 when unknown.
int64_t ModifiedTimeMs(const std::string& nativePath);

} // namespace platform
