/*
 * Maps the suite's Windows-style paths onto $VORM_ROOT and finds this installation's provisioning
 * command. NativePath builds on VormRoot, and ScratchDirectory on NativePath, while
 * SuiteDataDirectory keeps the Windows form.
 */
#include "platform/Paths.h"

#include "platform/FileSystem.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace platform {

std::string VormRoot() {
    const char* root = std::getenv("VORM_ROOT");
    std::string r = (root && *root) ? root : "/var/lib/vorm";
    // Trailing slashes go so that joins never double them; "/" itself stays, as size 1 ends the
    // loop.
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

std::string NativePath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // With VORM_ROOT unset, "C:\temp\" becomes "/var/lib/vorm/c/temp/", and "D:" alone becomes
    // "/var/lib/vorm/d".
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        std::string rest = p.substr(2);
        std::string mapped =
            VormRoot() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        if (!rest.empty() && rest[0] != '/')
            mapped += "/";
        return mapped + rest;
    }
    return p;
}

std::string SuiteDataDirectory() {
    const char* pd = std::getenv("ProgramData");
    std::string programData = pd ? pd : "C:\\ProgramData";
    return programData + "\\Varnholt Maritime\\" + "vorm\\";
}

std::string ScratchDirectory() {
    std::string dir = NativePath("C:\\temp\\");
    MakeDirectories(dir);
    return dir;
}

std::string ProvisionCommand(const std::string& root) {
    std::string quoted = root;
    // Single-quotes the root for the shell when it holds a special character; each embedded '
    // becomes '\'' to close, escape and reopen the quotes.
    if (root.find_first_of(" '\"$&;|<>()*?\\") != std::string::npos) {
        quoted = "'";
        for (char c : root)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
    }
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        // Keeps the executable's directory: /opt/x/bin/daxlogger becomes /opt/x/bin.
        dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        for (const char* candidate : {"/../sbin/daxlogger-provision", "/../../scripts/provision"}) {
            char real[PATH_MAX];
            if (::realpath((dir + candidate).c_str(), real) && Exists(real))
                return std::string(real) + " " + quoted;
        }
    }
    return "daxlogger-provision " + quoted;
}

} // namespace platform
