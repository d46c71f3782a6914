/*
 * Creates, freezes, thaws and removes a loop-mounted ext4 image by running system commands through
 * a quiet helper. The constructor truncates a sparse image, formats it and mounts it, stopping at
 * the first failed step with a reason in m_why. Freeze and Thaw run fsfreeze on the mount point,
 * and the destructor thaws, lazily unmounts and deletes. m_mounted and m_frozen record which steps
 * succeeded, so later calls undo only those.
 */
#include "bench/StallDisk.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// Runs a command of the system quietly; true when it exited 0.
bool Quiet(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // std::system gives -1 when no shell could be run; otherwise it gives a wait status, and
    // WIFEXITED rejects a command ended by a signal.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

CStallDisk::CStallDisk(const std::string& workDir, int sizeMiB, const std::string& mountAt)
    : m_image(workDir + "/stall-disk.img"),
      m_dir(mountAt.empty() ? workDir + "/stall-disk" : mountAt) {
    if (::geteuid() != 0) {
        m_why = "needs root for a loop mount and fsfreeze";
        return;
    }
    ::mkdir(m_dir.c_str(), 0755);
    if (!Quiet("truncate -s " + std::to_string(sizeMiB) + "M '" + m_image + "'") ||
        !Quiet("mkfs.ext4 -q -F '" + m_image + "'") ||
        !Quiet("mount -o loop '" + m_image + "' '" + m_dir + "'")) {
        m_why = "cannot make and loop-mount an ext4 image (mkfs.ext4, loop devices)";
        return;
    }
    m_mounted = true;
}

CStallDisk::~CStallDisk() {
    if (m_frozen)
        Thaw();
    if (m_mounted)
        Quiet("umount -l '" + m_dir + "'");
    ::unlink(m_image.c_str());
    ::rmdir(m_dir.c_str());
}

bool CStallDisk::Freeze() {
    m_frozen = m_mounted && Quiet("fsfreeze -f '" + m_dir + "'");
    return m_frozen;
}

bool CStallDisk::Thaw() {
    if (m_frozen && Quiet("fsfreeze -u '" + m_dir + "'"))
        m_frozen = false;
    // Thaw succeeds when the disk ends up unfrozen, so it also returns true when it was never
    // frozen.
    return !m_frozen;
}

} // namespace bench
