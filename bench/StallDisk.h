// A log disk that can stall: an ext4 image in the work directory, loop-mounted, frozen and thawed
// with fsfreeze, as a USB disk, a journal commit or a zone-rewriting drive stalls at sea.
#pragma once

#include <string>

namespace bench {

class CStallDisk {
  public:
    // Makes an image of sizeMiB (sparse) under workDir and mounts it at mountAt (by default
    // workDir/stall-disk); Ok() tells whether that worked (root, loop devices, mkfs.ext4), Why()
    // why not.
    CStallDisk(const std::string& workDir, int sizeMiB, const std::string& mountAt = "");
    // Thaws it if frozen, detaches it (also while a file on it is still open) and removes the
    // image.
    ~CStallDisk();
    CStallDisk(const CStallDisk&) = delete;
    CStallDisk& operator=(const CStallDisk&) = delete;

    bool Ok() const { return m_mounted; }
    const std::string& Why() const { return m_why; }
    // Where the recorders' files go.
    const std::string& Dir() const { return m_dir; }

    // Writes to it block from Freeze until Thaw; true when the system did it.
    bool Freeze();
    bool Thaw();
    bool Frozen() const { return m_frozen; }

  private:
    std::string m_image;    // the image file
    std::string m_dir;      // its mount point
    std::string m_why;      // why it could not be made
    bool m_mounted = false; // m_dir holds the image
    bool m_frozen = false;  // frozen now
};

} // namespace bench
