/*
 * Writes a file whole or not at all: the text goes to a hidden temporary beside the target and is
 * synced and closed. It is then renamed over the target, or moved where nothing may be replaced,
 * and the directory is synced last.
 */
#include "platform/WholeFile.h"

#include "platform/RecordFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

int WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing while bytes are left is taken as no room.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int WriteFileWhole(const std::string& target, const std::string& text, bool replace) {
    const auto slash = target.find_last_of('/');
    // A bare name uses the current directory; a path in the root gives an empty directory, so the
    // temporary becomes "/.name.tmp".
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? ""
                                                             : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Hidden, and outside the target's pattern ("*.sha256"): a temporary a crash leaves is never
    // taken for the real thing.
    const std::string temporary = directory + "/." + base + ".tmp";
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only this process writes the name: one that exists was left by a crash.
        if (fd < 0 && (errno != EEXIST || attempt > 0 || ::unlink(temporary.c_str()) != 0))
            return errno;
    }
    int err = WriteAll(fd, text);
    // Synced before the rename, so that a crash cannot leave the target's name on data that was
    // never written.
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err) {
        if (replace)
            err = ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
        else
            err = MoveFileNoReplace(temporary, target);
    }
    // Any failure after the temporary is created removes it and returns that error; the directory
    // is synced only on success.
    if (err) {
        ::unlink(temporary.c_str());
        return err;
    }
    return SyncParentDirectory(target);
}

} // namespace platform
