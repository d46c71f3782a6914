// Exclusive byte-range lock on a lock file, shared by the suite's processes. Open-file-description
// locks conflict between any two opens, in other processes and in this one alike, and are released
// when the descriptor is closed.
#pragma once

#include <string>

namespace platform {

class FileLock {
  public:
    FileLock() = default;
    // Closes the file, which releases the lock.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates or truncates the file and opens it for reading and writing; false on failure.
    bool Open(const std::string& nativePath);
    // What one attempt at the lock came to.
    enum class Attempt {
        Locked, // the bytes are ours
        Held,   // another holder has them: worth waiting for
        Failed, // the lock cannot be had at all (not open, not supported, ...): no use waiting
    };
    // One non-blocking attempt at an exclusive lock of bytes first..first+length-1; on Failed
    // the system's text is in *error.
    Attempt TryLock(long first = 0, long length = 256, std::string* error = nullptr);
    // Gives back bytes first..first+length-1, keeping the file open: a lock taken and given back
    // on a descriptor kept open never touches the disk.
    void Unlock(long first = 0, long length = 256);
    // Closes the file; any lock held through it goes with it.
    void Close();
    // Whether the open file is still the one nativePath names (not removed or replaced); a stat
    // that only reads, so it answers on a frozen disk.
    bool Names(const std::string& nativePath) const;
    // True between a successful Open and Close.
    bool IsOpen() const { return m_fd >= 0; }

  private:
    int m_fd = -1; // descriptor of the lock file, -1 when closed
};

} // namespace platform
