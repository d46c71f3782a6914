// What the recording's durable record hears of a log file's life: the file tells it through this,
// so that the file is tested without the record and the record without the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class IFileEvents {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~IFileEvents() = default;
    // A file was created under nativePath and is written through fd.
    virtual void Opened(const std::string& nativePath, int fd) = 0;
    // What of the file on fd is on the disk (from the syncer's thread).
    virtual void Durable(int fd, uint64_t bytes, uint64_t records) = 0;
    // Waits up to limit for the open file's name to be noted (from the syncer's thread).
    virtual void AwaitNoted(Clock::duration limit) = 0;
    // The file opened under nativePath was closed: whole on the disk or not, its digest, its
    // checksum file owed. Several files may be open at once (copies on other disks).
    virtual void Closed(const std::string& nativePath, uint64_t bytes, uint64_t records,
                        bool whole, const std::string& digest, bool owed) = 0;
    // An existing file of ours is about to move aside: its checksum file is owed under the new
    // name until written (noted within limit).
    virtual void MovingAside(const std::string& fromNative, const std::string& toNative,
                             const std::string& digest, Clock::duration limit) = 0;
    // The move aside is done; moved: its checksum file went with it.
    virtual void MovedAside(const std::string& fromNative, const std::string& toNative,
                            bool moved) = 0;
    // A file the record knows moved to another name.
    virtual void Moved(const std::string& fromNative, const std::string& toNative) = 0;
    // Tries the owed checksum files again now.
    virtual void RetryNow() = 0;
};
