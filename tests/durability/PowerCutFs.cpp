// A file system that loses what a power cut loses: everything goes through to a backing
// directory, and beside it the model keeps what the disk would hold after a cut. A file's data
// becomes durable at an fsync or fdatasync of the file; a directory's names (created, renamed,
// removed) at an fsync of the directory. Files and names present at mount are durable.
//
//   powercut_fs BACKING IMAGE MOUNTPOINT
//
// SIGUSR1 cuts the power: from then on every change fails with EIO, and IMAGE receives the tree
// the disk would hold (and IMAGE.ids the inode number of each file, which a disk keeps and a
// mount of IMAGE shows again), then IMAGE/.cut is created. SIGUSR2 does the same, except that data
// written after a file's last sync is kept up to its last whole 4 KiB page, as a disk that wrote
// some pages back on its own: its last record may be torn.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

// Files are known by an identity of their own: a freed inode number comes back for a new file,
// which must not inherit the old one's durable data.
struct SEntry {
    uint64_t id;
    bool directory;
};
using Listing = std::map<std::string, SEntry>;

std::string gBacking, gImage;
std::mutex gLock;                      // guards the model; held by every operation
std::map<std::string, Listing> gNames; // durable names of each directory, by path ("/", "/a")
std::map<uint64_t, std::string> gData; // durable data of each file, by identity
std::map<ino_t, uint64_t> gIds;        // identity of each inode now
uint64_t gLastId = 0;
bool gCut = false; // the power is off

uint64_t IdOf(ino_t ino) {
    auto found = gIds.find(ino);
    return found != gIds.end() ? found->second : (gIds[ino] = ++gLastId);
}

std::string Real(const char* path) {
    return gBacking + path;
}

std::string Child(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

Listing ListNow(const std::string& dir) {
    Listing listing;
    DIR* d = ::opendir(Real(dir.c_str()).c_str());
    if (!d)
        return listing;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::lstat(Real(Child(dir, name).c_str()).c_str(), &st) == 0 &&
            (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            listing[name] = {IdOf(st.st_ino), S_ISDIR(st.st_mode)};
    }
    ::closedir(d);
    return listing;
}

// At mount: everything there is durable.
void Adopt(const std::string& dir) {
    gNames[dir] = ListNow(dir);
    for (const auto& [name, entry] : gNames[dir]) {
        if (entry.directory) {
            Adopt(Child(dir, name));
            continue;
        }
        const int fd = ::open(Real(Child(dir, name).c_str()).c_str(), O_RDONLY);
        if (fd >= 0) {
            ReadAll(fd, gData[entry.id]);
            ::close(fd);
        }
    }
}

// The current files by identity, for the pages a torn cut keeps.
void FindNow(const std::string& dir, std::map<uint64_t, std::string>& paths) {
    for (const auto& [name, entry] : ListNow(dir)) {
        if (entry.directory)
            FindNow(Child(dir, name), paths);
        else
            paths[entry.id] = Real(Child(dir, name).c_str());
    }
}

// Each file's identity is its inode number, as on a disk, also across a cut: BACKING.ids of a
// former image names them ("id path" lines).
void AdoptIds() {
    FILE* f = std::fopen((gBacking + ".ids").c_str(), "r");
    if (!f)
        return;
    unsigned long long id = 0;
    char path[4096];
    while (std::fscanf(f, "%llu %4095[^\n]\n", &id, path) == 2) {
        struct stat st {};
        if (::lstat(Real(path).c_str(), &st) == 0) {
            gIds[st.st_ino] = id;
            gLastId = std::max<uint64_t>(gLastId, id);
        }
    }
    std::fclose(f);
}

void WriteFile(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

void Dump(const std::string& dir, const std::string& out, bool torn,
          const std::map<uint64_t, std::string>& now, std::string& ids) {
    ::mkdir(out.c_str(), 0755);
    for (const auto& [name, entry] : gNames[dir]) {
        if (entry.directory) {
            Dump(Child(dir, name), out + "/" + name, torn, now, ids);
            continue;
        }
        ids += std::to_string(entry.id) + " " + Child(dir, name) + "\n";
        std::string content = gData[entry.id];
        auto current = now.find(entry.id);
        if (torn && current != now.end()) {
            std::string all;
            const int fd = ::open(current->second.c_str(), O_RDONLY);
            if (fd >= 0 && ReadAll(fd, all)) {
                const std::size_t pages = all.size() / 4096 * 4096;
                if (pages > content.size())
                    content = all.substr(0, pages);
            }
            if (fd >= 0)
                ::close(fd);
        }
        WriteFile(out + "/" + name, content);
    }
}

void Cut(bool torn) {
    std::lock_guard<std::mutex> guard(gLock);
    if (gCut)
        return;
    gCut = true;
    std::map<uint64_t, std::string> now;
    if (torn)
        FindNow("/", now);
    std::string ids;
    Dump("/", gImage, torn, now, ids);
    WriteFile(gImage + ".ids", ids);
    WriteFile(gImage + "/.cut", "");
}

#define GUARD_CHANGE                                                                               \
    std::lock_guard<std::mutex> guard(gLock);                                                      \
    if (gCut)                                                                                      \
    return -EIO

int Result(int r) {
    return r < 0 ? -errno : r;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    std::lock_guard<std::mutex> guard(gLock);
    const int r =
        Result(fi ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(Real(path).c_str(), st));
    if (r == 0)
        st->st_ino = IdOf(st->st_ino);
    return r;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    std::lock_guard<std::mutex> guard(gLock);
    DIR* d = ::opendir(Real(path).c_str());
    if (!d)
        return -errno;
    while (dirent* e = ::readdir(d)) {
        struct stat st {};
        st.st_ino = IdOf(e->d_ino);
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    ::closedir(d);
    return 0;
}

int MkDir(const char* path, mode_t mode) {
    GUARD_CHANGE;
    const int r = ::mkdir(Real(path).c_str(), mode);
    struct stat st {};
    if (r == 0 && ::lstat(Real(path).c_str(), &st) == 0)
        gIds[st.st_ino] = ++gLastId;
    return Result(r);
}

int Unlink(const char* path) {
    GUARD_CHANGE;
    return Result(::unlink(Real(path).c_str()));
}

int RmDir(const char* path) {
    GUARD_CHANGE;
    return Result(::rmdir(Real(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    GUARD_CHANGE;
    return Result(::renameat2(AT_FDCWD, Real(from).c_str(), AT_FDCWD, Real(to).c_str(), flags));
}

int Link(const char* from, const char* to) {
    GUARD_CHANGE;
    return Result(::link(Real(from).c_str(), Real(to).c_str()));
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    GUARD_CHANGE;
    struct stat st {};
    const bool existed = ::lstat(Real(path).c_str(), &st) == 0;
    const int fd = ::open(Real(path).c_str(), fi->flags, mode);
    if (fd < 0)
        return -errno;
    if (!existed && ::fstat(fd, &st) == 0)
        gIds[st.st_ino] = ++gLastId; // a new file, whatever its inode number was before
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    std::lock_guard<std::mutex> guard(gLock);
    if (gCut && (fi->flags & O_ACCMODE) != O_RDONLY)
        return -EIO;
    const int fd = ::open(Real(path).c_str(), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
    std::lock_guard<std::mutex> guard(gLock);
    return Result(static_cast<int>(::pread(static_cast<int>(fi->fh), buf, size, at)));
}

int Write(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
    GUARD_CHANGE;
    return Result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buf, size, at)));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    GUARD_CHANGE;
    return Result(fi ? ::ftruncate(static_cast<int>(fi->fh), size)
                     : ::truncate(Real(path).c_str(), size));
}

int Fsync(const char*, int, fuse_file_info* fi) {
    GUARD_CHANGE;
    // The file may be open for writing only: read through a descriptor of its own.
    const std::string self = "/proc/self/fd/" + std::to_string(fi->fh);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st {};
    std::string content;
    const bool ok = ::fstat(fd, &st) == 0 && ReadAll(fd, content);
    const int err = errno;
    ::close(fd);
    if (!ok)
        return -err;
    gData[IdOf(st.st_ino)] = content;
    return 0;
}

int FsyncDir(const char* path, int, fuse_file_info*) {
    GUARD_CHANGE;
    gNames[path] = ListNow(path);
    // A directory whose name became durable here brings what it holds now only once synced
    // itself; one never synced is empty after the cut.
    for (const auto& [name, entry] : gNames[path])
        if (entry.directory)
            gNames.emplace(Child(path, name), Listing{});
    return 0;
}

int Release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int StatFs(const char* path, struct statvfs* st) {
    return Result(::statvfs(Real(path).c_str(), st));
}

int Utimens(const char* path, const timespec tv[2], fuse_file_info*) {
    GUARD_CHANGE;
    return Result(::utimensat(AT_FDCWD, Real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
    GUARD_CHANGE;
    return Result(::chmod(Real(path).c_str(), mode));
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    GUARD_CHANGE;
    return Result(::lchown(Real(path).c_str(), uid, gid));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BACKING IMAGE MOUNTPOINT\n", argv[0]);
        return 2;
    }
    gBacking = argv[1];
    gImage = argv[2];
    AdoptIds();
    Adopt("/");
    // The cut comes from a thread of its own; no other thread takes the signals.
    sigset_t cuts;
    sigemptyset(&cuts);
    sigaddset(&cuts, SIGUSR1);
    sigaddset(&cuts, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &cuts, nullptr);
    std::thread([cuts] {
        for (;;) {
            int signo = 0;
            if (sigwait(&cuts, &signo) == 0)
                Cut(signo == SIGUSR2);
        }
    }).detach();

    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.link = Link;
    ops.create = Create;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.fsync = Fsync;
    ops.fsyncdir = FsyncDir;
    ops.release = Release;
    ops.statfs = StatFs;
    ops.utimens = Utimens;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.init = [](fuse_conn_info*, fuse_config* config) -> void* {
        config->use_ino = 1; // the model's inode numbers, kept across cuts
        return nullptr;
    };
    char fsname[] = "-ofsname=powercut";
    char foreground[] = "-f";
    char single[] = "-s";
    char* fuseArgs[] = {argv[0], argv[3], foreground, single, fsname, nullptr};
    return fuse_main(5, fuseArgs, &ops, nullptr);
}
