// A file of whole records: appended with one write(2) per record, never left ending in a partial
// record, synced on close. The datagram log file's stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class RecordFile {
  public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens an existing file for reading (the existence test); 0 or errno.
    int OpenRead(const std::string& nativePath);
    // Creates a new file for writing, failing with EEXIST when the name is taken; 0 or errno.
    int CreateExclusive(const std::string& nativePath);
    // Appends one record. On a failed or short write the file is cut back to its length before
    // the record, so it always ends on a whole record; returns 0 or errno (ENOSPC for short).
    int Append(const void* data, std::size_t length);
    // fdatasync of the open file; 0 or errno.
    int Sync();
    // Closes; a file opened for writing is synced first, and its directory once after creation.
    // 0 or errno of the first failing step; the descriptor is released either way.
    int Close();

    // True when the open file has no name left (it, or its directory, was removed).
    bool IsUnlinked() const;
    // True when the path it was opened under still names the open file (not moved away).
    bool HoldsItsName() const;
    // The open descriptor, -1 when closed; it stays the file's (see PeriodicSync).
    int Descriptor() const { return m_fd; }

    bool IsOpen() const { return m_fd >= 0; }
    bool IsWritable() const { return m_fd >= 0 && m_writable; }
    uint64_t Length() const { return m_length; }

  private:
    int m_fd = -1;                    // open descriptor or -1
    bool m_writable = false;          // opened by CreateExclusive
    bool m_dirSynced = true;          // the directory entry of a created file has reached the disk
    uint64_t m_length = 0;            // bytes of whole records written
    std::string m_path;               // native path, for the directory sync
};

// Moves a file to a name that must not exist yet (renameat2 RENAME_NOREPLACE, falling back to
// link plus unlink); 0 or errno (EEXIST when the target is taken).
int MoveFileNoReplace(const std::string& from, const std::string& to);

// True when a RecordFile has the file open for writing: it holds an advisory lock on the file for
// as long (an open file description's lock, released by Close, or however the writer ends).
bool IsBeingWritten(const std::string& nativePath);

// fsync of the directory that holds the path; 0 or errno.
int SyncParentDirectory(const std::string& nativePath);

} // namespace platform
