/*
 * Explains why this process cannot create files in a directory and, for a systemd service, what an
 * administrator can change. WriteProblem trims the path and walks up to the nearest existing
 * ancestor. It checks that the ancestor is a directory granting write and search, and words any
 * failure. Under systemd it adds WriteAdvice, chosen by the errno and by whether the directory
 * itself exists. InServicePrivateDirectory separately reads this process's mount table to tell
 * whether a path lies under a PrivateTmp mount.
 */
#include "platform/WriteAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// The name of this process's user, or its number.
std::string UserName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : std::to_string(::geteuid());
}

// The name of this process's group, or its number.
std::string GroupName() {
    const group* gr = ::getgrgid(::getegid());
    return gr ? gr->gr_name : std::to_string(::getegid());
}

// "a/b" gives "a", a bare "name" gives ".", "/x" gives "/"; "/" and "." are their own parents.
std::string Parent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// systemd sets INVOCATION_ID for the units it starts; an empty value counts as not set.
bool UnderSystemd() {
    const char* id = std::getenv("INVOCATION_ID");
    return id && *id;
}

} // namespace

std::string WriteProblem(const std::string& nativeDirectory) {
    std::string directory = nativeDirectory;
    // "/data//" becomes "/data"; a lone "/" is kept.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    if (directory.empty())
        directory = ".";
    // A directory still to be made is made in its nearest existing parent.
    std::string existing = directory;
    // The stops at "/" and "." are needed because Parent returns those unchanged, so the loop
    // would never end on them.
    while (::access(existing.c_str(), F_OK) != 0 && existing != "/" && existing != ".")
        existing = Parent(existing);
    struct stat st {};
    int err = 0;
    // Creating an entry needs both write and search on the directory; an existing ancestor that is
    // a file gives ENOTDIR.
    if (::stat(existing.c_str(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (::access(existing.c_str(), W_OK | X_OK) != 0)
        err = errno;
    if (err == 0)
        return std::string();
    // For example "the directory /d: Permission denied", or "/d/x cannot be made in /d: Not a
    // directory".
    std::string text = (existing == directory ? "the directory " + directory
                                              : directory + " cannot be made in " + existing) +
                       ": " + std::strerror(err);
    if (!UnderSystemd())
        return text;
    return text + WriteAdvice(directory, existing == directory, err, UserName(), GroupName());
}

std::string WriteAdvice(const std::string& directory, bool exists, int err, const std::string& user,
                        const std::string& group) {
    // Only reasons that a change of permissions or sandbox can mend get advice.
    if (err != EROFS && err != EACCES && err != EPERM)
        return std::string();
    const std::string dropIn = "systemctl edit daxlogger, add [Service] ReadWritePaths=-" +
                               directory + " (and [Unit] RequiresMountsFor=" + directory +
                               " when it is on a data disk), then systemctl restart daxlogger";
    // A directory still to be made gets the install command and the drop-in together.
    if (!exists)
        return "; make it for the service's user: install -d -o " + user + " -g " + group + " " +
               directory + ", and let the service write there: " + dropIn;
    if (err == EROFS)
        return "; the service may write only under its suite root and the directories a drop-in "
               "names: " +
               dropIn;
    // What is left is EACCES or EPERM on an existing directory, mended by ownership.
    return "; the service runs as the user " + user + ", who must be able to write " + directory +
           " (chown " + user + ": " + directory + ")";
}

bool InServicePrivateDirectory(const std::string& nativePath) {
    // Fields of mountinfo: id, parent, major:minor, root, mount point, ...; PrivateTmp= mounts
    // a directory "systemd-private-<boot>-<unit>-<random>/tmp" on /tmp and /var/tmp.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    std::string best;
    bool isPrivate = false;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // Lines without five fields are skipped.
        if (!(fields >> id >> parent >> device >> root >> point))
            continue;
        // "/var" covers "/var" and "/var/tmp" but not "/variable"; "/" covers every path.
        const bool covers =
            nativePath == point || (nativePath.compare(0, point.size(), point) == 0 &&
                                    (point == "/" || (nativePath.size() > point.size() &&
                                                      nativePath[point.size()] == '/')));
        // The longest mount point that holds the path decides; a later mount over the same
        // point hides the earlier one.
        if (covers && point.size() >= best.size()) {
            best = point;
            // Only the root field of the deciding mount is looked at.
            isPrivate = root.find("/systemd-private-") != std::string::npos;
        }
    }
    // An unreadable mount table yields false.
    return isPrivate;
}

} // namespace platform
