/*
 * Checks recorded files against the checksum files beside them. Begin reads a file's checksum
 * file, Add feeds the file's pieces into a SHA-256 only when that read succeeded, and End turns
 * the read's error, the recorded name and the digest into a verdict and a line of text. When a
 * file has no checksum file and nobody is writing it, NotingLogger searches the scratch
 * directory's ".recording" notes for a logger whose seal would take the file. Describe then words
 * the verdict with that logger and its refusal.
 */
#include "tools/Checksum.h"

#include "platform/ChecksumSidecar.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/RecordFile.h"
#include "platform/RecordSeal.h"
#include "platform/RecordingNote.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace checksum {

namespace {

// "/data/a.bin" gives "a.bin"; a path without '/' is returned whole.
std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void CFileSums::Begin(const std::string& path) {
    m_path = path;
    m_expected.clear();
    m_named.clear();
    // End reads its verdict from this error first; a failed Reset is stored as ENOMEM, so End
    // reports Unreadable and Add hashes nothing.
    m_sidecarError = platform::ReadSidecar(path, m_expected, m_named);
    if (m_sidecarError == 0 && !m_sha.Reset())
        m_sidecarError = ENOMEM;
}

// Nothing is hashed when the checksum file is absent or unreadable, since End's verdict then never
// looks at the digest.
void CFileSums::Add(const char* data, std::size_t size) {
    if (m_sidecarError == 0)
        m_sha.Update(data, size);
}

EFileSum CFileSums::End() {
    EFileSum result;
    std::string detail, refusal;
    // Without a checksum file, a file still being written is Open. Otherwise it is NotClosed, and
    // only then is a noting logger looked up for the text.
    if (m_sidecarError == ENOENT) {
        result = platform::IsBeingWritten(m_path) ? EFileSum::Open : EFileSum::NotClosed;
        if (result == EFileSum::NotClosed)
            detail = NotingLogger(m_path, &refusal);
    } else if (m_sidecarError != 0) {
        result = EFileSum::Unreadable;
        struct stat st {};
        // EINVAL on a path that stats as something other than a regular file gets its own wording.
        // Any other EINVAL means no checksum line, and any other errno is given by strerror.
        if (m_sidecarError == EINVAL && ::stat(platform::SidecarPath(m_path).c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode))
            detail = "it is not a regular file"; // a FIFO or a device: never read
        else
            detail = m_sidecarError == EINVAL ? "it holds no checksum line"
                                              : std::strerror(m_sidecarError);
    } else if (m_named != BaseName(m_path)) {
        // A copy under another name is checked all the same, but says so.
        m_sha.FinishHex();
        // A recorded name other than the file's base name gives Mismatch whatever the digest; the
        // digest is finished and discarded.
        result = EFileSum::Mismatch;
        detail = "its checksum file names " + m_named;
    } else {
        result = m_sha.FinishHex() == m_expected ? EFileSum::Ok : EFileSum::Mismatch;
    }
    // Once set, m_failed stays set for every later file; NotClosed and Open never set it.
    m_failed = m_failed || result == EFileSum::Mismatch || result == EFileSum::Unreadable;
    m_lines.push_back(Describe(m_path, result, detail, refusal));
    return result;
}

namespace {

// The directory of a path with links and relative parts resolved, or empty.
std::string RealDirectory(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(platform::DirectoryOf(path).c_str(), resolved) ? resolved : "";
}

} // namespace

std::string NotingLogger(const std::string& path, std::string* refusal) {
    // O_NONBLOCK keeps the open from waiting on a FIFO. The descriptor lets SealTakes and
    // SealRefusal compare a note's entry with this very file; a failed open gives no logger.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    const std::string scratch = platform::ScratchDirectory();
    DIR* dir = ::opendir(scratch.c_str());
    if (!dir) {
        ::close(fd);
        return "";
    }
    const std::string suffix = ".recording";
    const std::string where = RealDirectory(path);
    std::string noting;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only names longer than ".recording" and ending in it are notes, so "dax1.recording"
        // yields logger "dax1" at the cut below.
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        platform::SRecordingNote note;
        // An unreadable note is skipped, not fatal.
        if (platform::ReadRecordingNote(scratch + name, note) != 0)
            continue;
        // The file the seal would take for the entry, and no other.
        for (const platform::SNoteEntry& file : note.files)
            if (RealDirectory(file.path) == where &&
                platform::SealTakes(file, fd,
                                    platform::BaseNameOf(file.path) == platform::BaseNameOf(path))) {
                noting = name.substr(0, name.size() - suffix.size());
                if (refusal)
                    *refusal = platform::SealRefusal(file, fd, path);
                break;
            }
        // The first note with a matching entry wins, in the order readdir gives.
        if (!noting.empty())
            break;
    }
    ::closedir(dir);
    ::close(fd);
    return noting;
}

std::string Describe(const std::string& path, EFileSum result, const std::string& detail,
                     const std::string& refusal) {
    const std::string sidecar = platform::SidecarPath(path);
    switch (result) {
    case EFileSum::Ok:
        return path + ": checksum ok";
    case EFileSum::Mismatch:
        return path + ": checksum MISMATCH" + (detail.empty() ? "" : " (" + detail + ")");
    // The wording depends on the detail and refusal texts: a noting logger whose seal refuses, one
    // whose next start seals the file, or no noting logger at all.
    case EFileSum::NotClosed:
        // Sealed only when a logger's note names it and its seal takes it: the seal acts on
        // nothing else.
        if (!detail.empty() && !refusal.empty())
            return path + ": no checksum file " + BaseName(sidecar) +
                   ": the logger did not close this file (it was killed or crashed while "
                   "writing it); the note of logger " + detail +
                   " names it, but no seal will cut or mend it: " + refusal;
        if (!detail.empty())
            return path + ": no checksum file " + BaseName(sidecar) +
                   ": the logger did not close this file (it was killed or crashed while "
                   "writing it); the note of logger " + detail +
                   " names it: it is sealed when that logger starts again (a torn end after "
                   "what the logger made durable is first copied beside it as " +
                   BaseName(path) + ".torn, once its disk has room for it and for the free space "
                   "kept for the recording: RUNT_PARAM_DAX_MIN_FREE_MB, or 64 MiB with that "
                   "warning off; until then it waits, whole)";
        return path + ": no checksum file " + BaseName(sidecar) +
               ": the logger did not close this file (it was killed or crashed while writing "
               "it), or its checksum was off; no logger's note names it: no seal will cut or "
               "mend it";
    case EFileSum::Open:
        return path + ": no checksum file yet: the logger is writing this file now (its "
                      "checksum file comes when it is closed)";
    case EFileSum::Unreadable:
        return path + ": checksum file " + BaseName(sidecar) + " cannot be read: " + detail;
    }
    // Reached only for a value outside the enum's five cases.
    return path;
}

} // namespace checksum
