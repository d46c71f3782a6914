// The file a ring of records lives in: on a memory file system, private to the logger's user,
// mapped whole, locked for the life of the process, and with its pages taken from memory only
// ahead of the writing (a full memory file system is then a refusal, never a SIGBUS).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The directory for rings of this user: $RUNTIME_DIRECTORY (systemd), $XDG_RUNTIME_DIR, else
// /dev/shm/daxlogger-UID (made mode 0700), the first that is on a memory file system, this
// user's, and not writable by others. Empty when none is, with the reasons in why.
std::string RingDirectory(std::string& why);

// "<directory>/<escaped name>.ring": letters, digits, '-' and '_' stay, every other byte is
// "%XX", so that a name is never a path.
std::string RingPath(const std::string& directory, const std::string& processName);

// True when the directory is on tmpfs or ramfs; false with the reason.
bool OnMemoryFileSystem(const std::string& directory, std::string& why);

class RingFile {
  public:
    enum class EOpen {
        Opened,  // an existing file, locked and mapped; its content is the caller's to check
        Created, // a new file of the size asked, zeros, locked and mapped
        Taken,   // another live process holds it: not opened
        Refused, // not a file this user may trust (problem says why): not mapped
        Failed,  // a system call failed (problem says which)
    };

    RingFile() = default;
    ~RingFile();
    RingFile(const RingFile&) = delete;
    RingFile& operator=(const RingFile&) = delete;

    // Opens path without following a link, or creates it (mode 0600) with createBytes, made
    // under a temporary name and renamed in whole. An existing file is refused unless it is a
    // regular file of this user that no one else may write, a whole number of pages long and
    // at least one page.
    EOpen Open(const std::string& path, uint64_t createBytes, std::string& problem);

    // Instead of a file: bytes of this process's own memory, zeros, its pages taken when first
    // touched; false when the address space is not there.
    bool MapPrivate(uint64_t bytes);

    unsigned char* Data() const { return m_data; }
    uint64_t Size() const { return m_size; }
    const std::string& Path() const { return m_path; }
    // Mapped, from a file or not.
    bool IsOpen() const { return m_data != nullptr; }
    // Mapped from a file, which outlives the process.
    bool IsFile() const { return m_fd >= 0; }

    // Takes pages for [offset, offset + bytes) from the file system; 0 or errno (ENOSPC: the
    // memory file system is full). Private memory takes them when touched: always 0.
    int Allocate(uint64_t offset, uint64_t bytes);
    // Gives the pages of [offset, offset + bytes) back (whole pages); they read as zeros
    // afterwards.
    int GiveBack(uint64_t offset, uint64_t bytes);

    // Removes the file at path; 0 or errno.
    static int Remove(const std::string& path);
    // The user this process runs as, whom a ring file must belong to.
    static uint32_t User();

    // Renames the file at path (open or not) to path + ".bad", replacing an earlier one, and
    // closes this one; removes it when it cannot be renamed. Where it went, empty if removed
    // or already gone.
    std::string SetAside(const std::string& path);

    // Unmaps and closes, releasing the lock; the file stays.
    void Close();

  private:
    int m_fd = -1;                   // the open file, holding the lock
    unsigned char* m_data = nullptr; // the mapping, m_size bytes
    uint64_t m_size = 0;             // the file's size when mapped
    std::string m_path;              // where it was opened
};

} // namespace platform
