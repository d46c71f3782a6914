#include "platform/RecordSeal.h"

#include "platform/ChecksumSidecar.h"
#include "platform/RecordFile.h"
#include "platform/Sha256.h"
#include "platform/TornEnd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxDatagram = 65535;
constexpr std::size_t kWindow = 4 << 20;
const char kUnconfirmed[] = "it is not the file closed with the digest noted";
const char kBusy[] = "a running logger is writing it, or another seal works on it";

std::string Reason(int err) {
    char text[256];
    return strerror_r(err, text, sizeof text);
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// SHA-256 of bytes [0, length); 0 or errno.
int HashFile(int fd, uint64_t length, std::string& hex, const std::atomic<bool>* cancel) {
    Sha256 sha;
    if (!sha.Reset())
        return ENOMEM;
    std::vector<char> buffer(kWindow);
    for (uint64_t at = 0; at < length;) {
        if (Cancelled(cancel))
            return ECANCELED;
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), length - at));
        const ssize_t got = ReadAt(fd, buffer.data(), want, at);
        if (got <= 0)
            return got < 0 ? errno : EIO;
        sha.Update(buffer.data(), static_cast<std::size_t>(got));
        at += static_cast<uint64_t>(got);
    }
    hex = sha.FinishHex();
    return hex.empty() ? ENOMEM : 0;
}

// The datagram header at data (available bytes, rest to the end of the file) is whole and runs
// past the end: the last write, cut short.
bool TornDatagramAt(const unsigned char* data, std::size_t available, uint64_t rest) {
    if (available < kHeader || std::memcmp(data + 4, "#DAX", 4) != 0)
        return false;
    const std::size_t length =
        static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
        static_cast<std::size_t>(data[2]) << 16 | static_cast<std::size_t>(data[3]) << 24;
    return length >= kHeader && length <= kMaxDatagram && length > rest;
}

// Whether bytes [from, to) are whole datagrams to the end, read a window at a time; 0 or errno.
// Where they are not: torn, when whole datagrams end in one whose header runs past the end (a
// kill cut the last write short), wholeEnd where they end and datagrams how many.
int ChainsFrom(int fd, uint64_t from, uint64_t to, bool& chains, bool& torn, uint64_t& datagrams,
               uint64_t& wholeEnd, const std::atomic<bool>* cancel) {
    std::vector<char> window(kWindow);
    uint64_t windowAt = from; // file offset of window[0]
    std::size_t have = 0, at = 0;
    datagrams = 0;
    chains = false;
    torn = false;
    for (;;) {
        wholeEnd = windowAt + at;
        if (windowAt + at == to) {
            chains = true;
            return 0;
        }
        if (have - at < kMaxDatagram + kHeader && windowAt + have < to) {
            if (Cancelled(cancel))
                return ECANCELED;
            std::memmove(window.data(), window.data() + at, have - at);
            windowAt += at;
            have -= at;
            at = 0;
            const auto want = static_cast<std::size_t>(
                std::min<uint64_t>(window.size() - have, to - (windowAt + have)));
            const ssize_t got = ReadAt(fd, window.data() + have, want, windowAt + have);
            if (got < 0)
                return errno;
            if (static_cast<std::size_t>(got) < want)
                return EIO; // shorter than it was a moment ago
            have += static_cast<std::size_t>(got);
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(window.data()) + at;
        const std::size_t length = WholeDatagramAt(bytes, have - at);
        if (length == 0) {
            torn = TornDatagramAt(bytes, have - at, to - (windowAt + at));
            return 0;
        }
        ++datagrams;
        at += length;
    }
}

// An open file found for the entry: by its inode (and birth time, or first bytes) in its
// directory, or, when the file system is no longer the one noted (mounted anew, restored), by
// the hash of its first bytes under the noted name.
struct SFound {
    int fd = -1;
    std::string path;
    bool confirmed = false;      // more than a bare inode number says it is the entry's file
    ESeal missing = ESeal::Gone; // when fd < 0: Gone or Retry
    std::string reason;          // when fd < 0
};

// Whether the file's first bytes are those the note hashed.
bool HeadMatches(int fd, const SFileIdentity& noted) {
    struct stat st {};
    std::string head;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) >= noted.headBytes &&
           HeadHashOf(fd, noted.headBytes, head) == 0 && head == noted.headHash;
}

enum class EMatch {
    Other,     // not the entry's file
    Inode,     // its inode only: a file system without birth times gives a freed inode to the
               // next file created, and the note holds none of its first bytes
    Confirmed, // its inode and birth time, or its inode and first bytes
};

EMatch Match(int fd, const SNoteEntry& entry) {
    SFileIdentity now;
    if (IdentityOf(fd, now) != 0 || !SameInode(entry.identity, now))
        return EMatch::Other;
    if (entry.identity.headBytes > 0)
        return HeadMatches(fd, entry.identity) ? EMatch::Confirmed : EMatch::Other;
    return entry.identity.bornNs != 0 && now.bornNs != 0 ? EMatch::Confirmed : EMatch::Inode;
}

// Whether the entry's file may be under its name on a file system built anew: another device,
// or on the same device another directory and all the first bytes the note hashes noted (a disk
// made anew and the file copied back; fewer would let a new recording's file in a directory made
// anew pass for it).
bool BuiltAnew(const SNoteEntry& entry, bool sameDevice, const SFileIdentity& dirNow) {
    if (entry.identity.headBytes == 0)
        return false;
    return !sameDevice || (entry.parent.inode != 0 && !SameInode(entry.parent, dirNow) &&
                           entry.identity.headBytes >= kHeadBytes);
}

SFound OpenIdentified(const SNoteEntry& entry) {
    SFound found;
    const std::string directory = DirectoryOf(entry.path);
    const bool parentNoted = entry.parent.inode != 0;
    SFileIdentity dirNow;
    if (const int err = DirectoryIdentity(directory, dirNow)) {
        // Its directory alone is missing, from beside it on the disk it was on: removed or
        // renamed (the seal looks nowhere else). Where more is missing, or that place is on
        // another disk, it may be a disk not mounted.
        SFileIdentity above;
        if (err == ENOENT && parentNoted && DirectoryIdentity(DirectoryOf(directory), above) == 0 &&
            above.device == entry.parent.device) {
            found.missing = ESeal::Gone;
            found.reason = "its directory " + directory + " is not there: removed or renamed";
            return found;
        }
        found.missing = ESeal::Retry;
        found.reason = "its directory cannot be reached: " + Reason(err);
        return found;
    }
    // Directories compared with directories: on an overlay a file's device is not its
    // directory's.
    const bool sameDevice =
        dirNow.device == (parentNoted ? entry.parent.device : entry.identity.device);
    // Only a regular file is opened: opening a device a planted note names is already an act on
    // it (a tape rewinds, a serial line raises its control lines). The name is looked up once.
    // -1: nothing under the name (ENOENT) or no regular file; else the error of the look.
    int openError = 0;
    auto open = [&openError](const std::string& path) {
        const int handle = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                openError = errno;
            return -1;
        }
        struct stat st {};
        int fd = -1;
        if (::fstat(handle, &st) != 0)
            openError = errno;
        else if (S_ISREG(st.st_mode)) {
            fd = ::open(("/proc/self/fd/" + std::to_string(handle)).c_str(),
                        O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            // A disk mounted read-only, a file not writable, no descriptor left: not gone.
            if (fd < 0)
                openError = errno;
        }
        ::close(handle);
        return fd;
    };
    // Under its name, the same inode: a file cut within its first period has no first bytes
    // noted, and on a file system without birth times the inode is all there is.
    int fd = open(entry.path);
    const bool named = fd >= 0;
    const EMatch there = fd >= 0 ? Match(fd, entry) : EMatch::Other;
    if (there != EMatch::Other) {
        found.fd = fd;
        found.path = entry.path;
        found.confirmed = there == EMatch::Confirmed;
        return found;
    }
    // Moved within its directory (aside, by a logger of another name): another name is taken
    // only on more than the inode number.
    std::string moved;
    const int search = FindByInode(directory, entry.identity, moved);
    if (search != 0 && search != ENOENT)
        openError = search;
    if (search == 0) {
        const int movedFd = open(moved);
        if (movedFd >= 0 && Match(movedFd, entry) == EMatch::Confirmed) {
            if (fd >= 0)
                ::close(fd);
            found.fd = movedFd;
            found.path = moved;
            found.confirmed = true;
            return found;
        }
        if (movedFd >= 0)
            ::close(movedFd);
    }
    // Under its name on a file system built anew (restored, or mounted again with other inode
    // numbers; made anew on the same device, its directory then another): its first bytes say it
    // is the same file. In the directory it was written in, another inode under its name is
    // another file, whatever its first bytes.
    if (fd >= 0 && BuiltAnew(entry, sameDevice, dirNow) && HeadMatches(fd, entry.identity)) {
        found.fd = fd;
        found.path = entry.path;
        found.confirmed = true;
        return found;
    }
    if (fd >= 0)
        ::close(fd);
    if (openError != 0) {
        // Only "no such file" says it is not there: anything else may pass.
        found.missing = ESeal::Retry;
        found.reason = "it cannot be opened: " + Reason(openError);
        return found;
    }
    if (sameDevice && parentNoted && !SameInode(entry.parent, dirNow)) {
        found.missing = ESeal::Gone;
        found.reason = "its directory " + directory +
                       " is another directory now: removed or renamed, and made anew";
    } else if (sameDevice || named) {
        found.missing = ESeal::Gone;
        found.reason = "no file of its identity is in its directory";
    } else {
        // A disk not mounted leaves its mount point, on another file system.
        found.missing = ESeal::Retry;
        found.reason = "its directory is not on the file system it was written on (is the disk "
                       "mounted?)";
    }
    if (named)
        found.reason += "; " + entry.path + " is another file, left alone";
    return found;
}

// Writes the checksum file beside the file, wherever it is now: a new recording may move it
// aside while it is sealed. 0 or errno.
int WriteSidecarFollowing(int fd, std::string& path, const std::string& digest) {
    SFileIdentity ours;
    int err = IdentityOf(fd, ours);
    for (int attempt = 0; !err && attempt < 3; ++attempt) {
        err = WriteSidecar(path, digest);
        if (err)
            return err;
        const int check = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        SFileIdentity there;
        const bool still = check >= 0 && IdentityOf(check, there) == 0 && SameInode(ours, there);
        if (check >= 0)
            ::close(check);
        if (still)
            return 0;
        // Moved away meanwhile: the checksum file just written describes ours, not the file now
        // under the name.
        std::string hex, named;
        if (ReadSidecar(path, hex, named) == 0 && hex == digest && named == BaseNameOf(path))
            ::unlink(SidecarPath(path).c_str());
        std::string moved;
        err = FindByInode(DirectoryOf(path), ours, moved);
        if (!err)
            path = moved;
    }
    return err;
}

SSealResult Kept(SSealResult result, const std::string& reason) {
    result.outcome = ESeal::Kept;
    result.reason = reason;
    return result;
}

SSealResult Failed(SSealResult result, int err, const std::string& step) {
    result.outcome = ESeal::Retry;
    result.error = err;
    result.reason = step + ": " + Reason(err);
    return result;
}

std::string Linked(nlink_t links) {
    return "it has " + std::to_string(links) +
           " names (hard links): a cut of one would cut the others";
}

// Why the file is not the seal's to touch, or empty: a second name (a backup's hard link, a
// planted name of another program's file: cutting one cuts all), no .dax file, no datagram where
// the first must begin, a running logger's.
std::string NotOurs(int fd, const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    const std::string base = BaseNameOf(path);
    if (base.size() < 4 || base.compare(base.size() - 4, 4, ".dax") != 0)
        return "it is not a .dax file";
    if (st.st_nlink > 1)
        return Linked(st.st_nlink);
    char first[kHeader];
    if (st.st_size >= static_cast<off_t>(kHeader) &&
        (ReadAt(fd, first, kHeader, 0) != static_cast<ssize_t>(kHeader) ||
         std::memcmp(first + 4, "#DAX", 4) != 0))
        return "its first bytes are no datagram (no \"#DAX\" at bytes 4-7)";
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        return kBusy;
    return "";
}

// Why the note cannot vouch for the file's length, or empty.
std::string Unvouched(const SNoteEntry& entry, uint64_t size) {
    const uint64_t durable = entry.durableBytes;
    if (!entry.durableKnown)
        return "the note holds no length of it known durable";
    if (size < durable)
        return "it holds " + std::to_string(size) + " bytes, fewer than the " +
               std::to_string(durable) + " known durable";
    if (entry.closed && size != durable)
        return "it changed since it was closed (" + std::to_string(size) + " bytes, closed with " +
               std::to_string(durable) + ")";
    return "";
}

// Whether bytes [from, to) are all zeros (blocks a power cut left allocated, never written).
bool AllZeros(int fd, uint64_t from, uint64_t to) {
    std::vector<char> window(static_cast<std::size_t>(std::min<uint64_t>(kWindow, to - from)));
    for (uint64_t at = from; at < to;) {
        const auto want = static_cast<std::size_t>(std::min<uint64_t>(window.size(), to - at));
        if (ReadAt(fd, window.data(), want, at) != static_cast<ssize_t>(want))
            return false;
        for (std::size_t i = 0; i < want; ++i)
            if (window[i] != 0)
                return false;
        at += want;
    }
    return true;
}

// Why the note's durable length is no place to cut, or empty: a tail of a header or more must
// begin with a datagram there (or be zeros only), else the cut would split one (the length is
// not the logger's).
std::string OffBoundary(int fd, const SNoteEntry& entry, uint64_t size) {
    const uint64_t durable = entry.durableBytes;
    char header[kHeader];
    if (!entry.durableKnown || size < durable + kHeader ||
        ReadAt(fd, header, kHeader, durable) != static_cast<ssize_t>(kHeader) ||
        std::memcmp(header + 4, "#DAX", 4) == 0 || AllZeros(fd, durable, size))
        return ""; // a read that fails fails the seal's own read after it
    return "no datagram begins where its " + std::to_string(durable) +
           " bytes known durable end (no \"#DAX\" at bytes 4-7 after them): a cut there would "
           "split one";
}

// Why a file taken by its inode alone is not the closed one the note names, or empty: its
// digest is not the one noted at close.
std::string Unconfirmed(const SNoteEntry& entry, int fd, uint64_t size) {
    std::string digest;
    if (!entry.closed || entry.digest.empty() || Match(fd, entry) != EMatch::Inode ||
        HashFile(fd, size, digest, nullptr) != 0 || digest == entry.digest)
        return "";
    return kUnconfirmed;
}

} // namespace

std::size_t WholeDatagramAt(const unsigned char* data, std::size_t available) {
    if (available < kHeader || std::memcmp(data + 4, "#DAX", 4) != 0)
        return 0;
    const std::size_t length =
        static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
        static_cast<std::size_t>(data[2]) << 16 | static_cast<std::size_t>(data[3]) << 24;
    return length >= kHeader && length <= kMaxDatagram && length <= available ? length : 0;
}

bool ChainsToEnd(const unsigned char* data, std::size_t size, uint64_t* datagrams) {
    std::size_t at = 0;
    uint64_t count = 0;
    while (at < size) {
        const std::size_t length = WholeDatagramAt(data + at, size - at);
        if (length == 0)
            return false;
        at += length;
        ++count;
    }
    if (datagrams)
        *datagrams = count;
    return true;
}

bool SealTakes(const SNoteEntry& entry, int fd, bool underItsName) {
    switch (Match(fd, entry)) {
    case EMatch::Confirmed:
        return true;
    case EMatch::Inode:
        return underItsName;
    case EMatch::Other:
        break;
    }
    SFileIdentity dirNow;
    if (!underItsName || DirectoryIdentity(DirectoryOf(entry.path), dirNow) != 0)
        return false;
    const bool sameDevice =
        dirNow.device == (entry.parent.inode != 0 ? entry.parent.device : entry.identity.device);
    return BuiltAnew(entry, sameDevice, dirNow) && HeadMatches(fd, entry.identity);
}

std::string SealRefusal(const SNoteEntry& entry, int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return "it cannot be examined: " + Reason(errno);
    const auto size = static_cast<uint64_t>(st.st_size);
    for (const std::string& why : {NotOurs(fd, path, st), Unvouched(entry, size),
                                   OffBoundary(fd, entry, size), Unconfirmed(entry, fd, size)})
        if (!why.empty())
            return why;
    return "";
}

SSealResult SealRecording(const SNoteEntry& entry, bool withSidecar, SSealProgress& progress,
                          uint64_t reserveBytes) {
    SSealResult result;
    result.path = entry.path;
    if (entry.identity.inode == 0)
        return Kept(result, "the note does not say which file it is (an earlier version's note)");
    // A copy a kill left under the named temporary goes, whatever comes of the file.
    (void)RemoveStaleTornTemporary(entry.path);
    SFound found = OpenIdentified(entry);
    if (found.fd < 0) {
        result.outcome = found.missing;
        result.reason = found.reason;
        return result;
    }
    struct SCloser {
        int fd;
        ~SCloser() { ::close(fd); }
    } closer{found.fd};
    const int fd = found.fd;
    result.path = found.path;
    if (found.path != entry.path)
        (void)RemoveStaleTornTemporary(found.path);
    // Held for the whole work: a second seal of the file (another logger's note naming it) finds
    // it busy and leaves it to this one.
    if (LockForSeal(fd) == EAGAIN)
        return Kept(result, kBusy);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Failed(result, errno, "fstat");
    const std::string base = BaseNameOf(result.path);
    if (const std::string notOurs = NotOurs(fd, result.path, st); !notOurs.empty())
        return Kept(result, notOurs);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t durable = entry.durableBytes;
    // Only the logger's own file is trusted to hold what the note says without reading it.
    const bool digestKnown = found.confirmed && entry.closed && !entry.digest.empty() &&
                             entry.durableKnown && size == durable;

    // A checksum file that matches the whole file settles it.
    std::string hex, named;
    if (ReadSidecar(result.path, hex, named) == 0 && named == base) {
        std::string digest = digestKnown ? entry.digest : "";
        if (digest.empty()) {
            if (const int err = HashFile(fd, size, digest, progress.cancel))
                return Failed(result, err, "reading it");
        }
        if (digest == hex) {
            result.outcome = ESeal::Settled;
            result.bytes = size;
            result.digest = digest;
            return result;
        }
    }
    const bool cutBefore = progress.cut && size == progress.cutAt;
    if (cutBefore) {
        // Cut back by an earlier attempt: only what followed is left to do.
        result.cutBytes = progress.cutBytes;
        result.cutPath = progress.tornPath;
    } else if (const std::string unvouched = Unvouched(entry, size); !unvouched.empty()) {
        return Kept(result, unvouched);
    } else if (const std::string off = OffBoundary(fd, entry, size); !off.empty()) {
        return Kept(result, off);
    }
    result.datagrams = entry.durableDatagrams + (cutBefore ? progress.tornDatagrams : 0);
    result.bytes = cutBefore ? size : durable;
    if (size > durable && !cutBefore) {
        bool chains = false, torn = false;
        uint64_t more = 0;
        uint64_t wholeEnd = durable;
        // Found torn at this length before (no room then): not read again.
        if (progress.tornSize != size) {
            if (const int err = ChainsFrom(fd, durable, size, chains, torn, more, wholeEnd,
                                           progress.cancel))
                return Failed(result, err, "reading it");
            if (!chains && !torn) { // damage, not a write cut short: nothing after it is vouched
                more = 0;
                wholeEnd = durable;
            }
        } else {
            more = progress.tornDatagrams;
            wholeEnd = progress.tornFrom;
        }
        // A kill cuts short the last write only: the whole datagrams before it stay in the file,
        // and the torn one is kept aside.
        result.datagrams += more;
        if (chains) {
            result.bytes = size;
        } else {
            result.bytes = wholeEnd;
            progress.tornSize = size;
            progress.tornFrom = wholeEnd;
            progress.tornDatagrams = more;
            if (progress.tornPath.empty()) {
                std::string kept;
                STornRoom room;
                const int err = KeepTornEnd(fd, wholeEnd, size, reserveBytes, result.path, kept,
                                            room, progress.cancel);
                if (err == ENOSPC && room.needed != 0) {
                    result.outcome = ESeal::NoRoom;
                    result.error = err;
                    result.neededBytes = room.needed;
                    result.cutBytes = size - wholeEnd;
                    result.freeBytes = room.available;
                    result.reason = "its torn end of " + std::to_string(size - wholeEnd) +
                                    " bytes does not fit beside the " +
                                    std::to_string(reserveBytes) +
                                    " bytes kept free for the recording (" +
                                    std::to_string(room.available) + " bytes free)";
                    return result;
                }
                if (err)
                    return Failed(result, err, "keeping its torn end");
                progress.tornPath = kept;
                progress.cutBytes = size - wholeEnd;
            }
            // A name made during the copy (a backup's hard link) is looked for at the last moment:
            // the file stays whole, and the copy of its end is not kept twice.
            struct stat now {};
            if (::fstat(fd, &now) != 0)
                return Failed(result, errno, "fstat");
            if (now.st_nlink > 1) {
                if (::unlink(progress.tornPath.c_str()) == 0)
                    (void)SyncParentDirectory(progress.tornPath);
                progress.tornPath.clear();
                return Kept(result, Linked(now.st_nlink));
            }
            int err = 0;
            while (::ftruncate(fd, static_cast<off_t>(wholeEnd)) != 0 && !err)
                err = errno == EINTR ? 0 : errno;
            if (!err && ::fsync(fd) != 0)
                err = errno;
            if (err)
                return Failed(result, err, "cutting it back");
            progress.cut = true;
            progress.cutAt = wholeEnd;
            result.cutBytes = progress.cutBytes;
            result.cutPath = progress.tornPath;
        }
    }
    if (!withSidecar) {
        result.outcome = ESeal::Sealed;
        return result;
    }
    if (digestKnown) {
        result.digest = entry.digest;
    } else if (const int err = HashFile(fd, result.bytes, result.digest, progress.cancel)) {
        return Failed(result, err, "reading it");
    } else if (!found.confirmed && entry.closed && !entry.digest.empty() &&
               result.digest != entry.digest) {
        return Kept(result, kUnconfirmed);
    }
    if (const int err = WriteSidecarFollowing(fd, result.path, result.digest))
        return Failed(result, err, "writing its checksum file");
    result.sidecarWritten = true;
    result.outcome = ESeal::Sealed;
    return result;
}

int RemoveStaleSidecar(const std::string& fromNative, const std::atomic<bool>* cancel) {
    std::string hex, named;
    const int read = ReadSidecar(fromNative, hex, named);
    if (read == ENOENT || read == EINVAL || (read == 0 && named != BaseNameOf(fromNative)))
        return 0; // none, or not one of ours
    if (read)
        return read;
    const int fd = ::open(fromNative.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ELOOP)
        return errno;
    if (fd >= 0) {
        struct stat st {};
        std::string digest;
        int err = ::fstat(fd, &st) == 0 ? 0 : errno;
        const bool regular = !err && S_ISREG(st.st_mode);
        if (regular)
            err = HashFile(fd, static_cast<uint64_t>(st.st_size), digest, cancel);
        ::close(fd);
        if (err)
            return err;
        if (regular && digest == hex)
            return 0; // it describes the file under that name
    }
    if (::unlink(SidecarPath(fromNative).c_str()) != 0 && errno != ENOENT)
        return errno;
    return SyncParentDirectory(fromNative);
}

} // namespace platform
