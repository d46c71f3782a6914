#include "platform/ServiceSockets.h"

#include <systemd/sd-daemon.h>

#include "platform/WholeFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace platform {

const char* const kDataSocketName = "data";
const char* const kCommandSocketName = "command";

namespace {

std::mutex gLock;                         // guards the two below
bool gTaken = false;                      // TakePassedSockets ran
std::multimap<std::string, int> gPassed;  // passed and not yet claimed, by name
std::vector<std::string> gForeign;        // closed: handed over for another process
pid_t gForeignPid = 0;                    // that process (LISTEN_PID)
std::string gHandoverProblem;             // why the handover could not be read as given
std::map<uint16_t, std::string> gRefused; // refused sockets by the port they hold, described

bool Enabled() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

} // namespace

namespace {

// A whole decimal number of the environment, or -1.
long EnvironmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return -1;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return errno != 0 || *end != '\0' || v < 0 ? -1 : v;
}

// LISTEN_PID names another process: what lies in LISTEN_FDS's range was handed over to that
// one, and reached this process by inheritance. Not used, as sd_listen_fds does not; the
// sockets among them are closed, since a copy here would hold their ports against the logger's
// own binds (the process named keeps its own copy). Under gLock.
void CloseForeignSockets(long pid) {
    const long count = EnvironmentNumber("LISTEN_FDS");
    const long open = ::sysconf(_SC_OPEN_MAX);
    const long last =
        std::min(count, (open > SD_LISTEN_FDS_START ? open : 1024) - SD_LISTEN_FDS_START);
    for (long i = 0; i < last; ++i) {
        const int fd = static_cast<int>(SD_LISTEN_FDS_START + i);
        if (sd_is_socket(fd, AF_UNSPEC, 0, -1) <= 0)
            continue;
        ::close(fd);
        gForeign.push_back("descriptor " + std::to_string(fd));
    }
    gForeignPid = static_cast<pid_t>(pid);
}

} // namespace

// Reads what waits in fd without waiting, for the count; bounded by what a 32 MB buffer holds.
long DiscardWaiting(int fd) {
    char byte = 0;
    long count = 0;
    while (count < 1000000 && ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_TRUNC) >= 0)
        ++count;
    return count;
}

bool Waiting(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC) >= 0;
}

// What a passed descriptor is, for a message: "UDP socket of IPv6 on [::]:3041" and the like.
std::string Describe(int fd, uint16_t* port) {
    if (port)
        *port = 0;
    if (::fcntl(fd, F_GETFD) == -1)
        return "not open";
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (sd_is_socket(fd, AF_UNSPEC, 0, -1) <= 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return "not a socket";
    int type = 0;
    socklen_t typeLength = sizeof type;
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength);
    const std::string kind = type == SOCK_DGRAM ? "UDP" : type == SOCK_STREAM ? "TCP" : "other";
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&local);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        if (port)
            *port = ntohs(a->sin_port);
        return kind + " socket of IPv4 on " + text + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (local.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&local);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        int only = 0;
        socklen_t onlyLength = sizeof only;
        ::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, &onlyLength);
        if (port)
            *port = ntohs(a->sin6_port);
        return kind + " socket of IPv6 on [" + text + "]:" + std::to_string(ntohs(a->sin6_port)) +
               (only ? "" : " (dual-stack: it holds the IPv4 port too)");
    }
    return kind + " socket of address family " + std::to_string(local.ss_family);
}

void TakePassedSockets() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gTaken)
        return;
    gTaken = true;
    const long pid = EnvironmentNumber("LISTEN_PID");
    if (pid > 0 && pid != static_cast<long>(::getpid())) {
        CloseForeignSockets(pid);
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
        return;
    }
    const char* fdsText = std::getenv("LISTEN_FDS");
    const char* namesText = std::getenv("LISTEN_FDNAMES");
    const std::string given = std::string("LISTEN_FDS=") + (fdsText ? fdsText : "(unset)") +
                              ", LISTEN_FDNAMES=" + (namesText ? namesText : "(unset)");
    const long listed = EnvironmentNumber("LISTEN_FDS");
    char** names = nullptr;
    const int count = sd_listen_fds_with_names(1, &names);
    if (count < 0) {
        // The names do not match the count, or a descriptor of the range is not open: nothing
        // can be taken by name. What is there is told and closed (the service manager keeps its
        // own copies), so that a restart loop is explained in the journal.
        gHandoverProblem = "The sockets handed over by the service manager (" + given +
                           ") cannot be taken: " + std::strerror(-count);
        if (namesText && listed > 0 &&
            static_cast<long>(std::count(namesText, namesText + std::strlen(namesText), ':')) + 1 !=
                listed)
            gHandoverProblem += " (the names are not one per descriptor)";
        for (long i = 0; i < listed && i < 64; ++i) {
            const int fd = static_cast<int>(SD_LISTEN_FDS_START + i);
            const std::string what = Describe(fd, nullptr);
            gHandoverProblem += "\n\tdescriptor " + std::to_string(fd) + ": " + what;
            if (what != "not open" && sd_is_socket(fd, AF_UNSPEC, 0, -1) > 0)
                gPassed.emplace("unnamed", fd);
        }
        return;
    }
    for (int i = 0; i < count; ++i)
        gPassed.emplace(names && names[i] ? names[i] : "unknown", SD_LISTEN_FDS_START + i);
    if (names) {
        for (char** name = names; *name; ++name)
            std::free(*name);
        std::free(names);
    }
}

std::string HandoverProblem() {
    std::lock_guard<std::mutex> lock(gLock);
    return gHandoverProblem;
}

std::string RefusedHolder(uint16_t port) {
    std::lock_guard<std::mutex> lock(gLock);
    const auto found = gRefused.find(port);
    if (found != gRefused.end())
        return found->second;
    // One passed under a name the logger does not take (or none) is closed later, told then.
    for (const auto& passed : gPassed) {
        uint16_t held = 0;
        const std::string what = Describe(passed.second, &held);
        if (held == port)
            return "the service manager's socket passed as " + passed.first + " (" + what + "), " +
                   (passed.first == "unnamed" ? "not taken as the handover could not be read"
                                              : "a name the logger does not take (data, command)") +
                   ", holds the port";
    }
    return std::string();
}

std::vector<std::string> ForeignPassedSockets(pid_t* pid) {
    std::lock_guard<std::mutex> lock(gLock);
    if (pid)
        *pid = gForeignPid;
    return gForeign;
}

uint16_t BoundUdpPort(int fd, std::string& address, std::string& mismatch) {
    if (sd_is_socket(fd, AF_INET, SOCK_DGRAM, -1) <= 0) {
        mismatch = "not a UDP socket of IPv4";
        return 0;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET) {
        mismatch = "its address cannot be read";
        return 0;
    }
    char text[INET_ADDRSTRLEN] = {};
    const uint32_t a = ntohl(local.sin_addr.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                  a & 255);
    const uint16_t port = ntohs(local.sin_port);
    address = std::string(text) + ":" + std::to_string(port);
    if (port == 0)
        mismatch = "not bound to a port";
    return port;
}

SPassedSocket ClaimPassedSocket(const std::string& name, const std::vector<uint16_t>& ports,
                                std::string& mismatch, std::vector<SPassedSocket>* spare) {
    mismatch.clear();
    std::vector<int> candidates;
    {
        std::lock_guard<std::mutex> lock(gLock);
        const auto range = gPassed.equal_range(name);
        for (auto it = range.first; it != range.second; ++it)
            candidates.push_back(it->second);
        gPassed.erase(range.first, range.second);
    }
    // The store may hold an older socket under the same name (a port changed while no process
    // ran): the fitting one is taken wherever it comes. The address is the administrator's: a
    // socket unit may bind one interface's address, or the loopback's for commands.
    SPassedSocket taken;
    std::size_t rank = ports.size();
    struct SRefused {
        SPassedSocket socket; // its port 0 when it is no UDP socket of IPv4 bound to one
        std::string why;
    };
    std::vector<SRefused> refused;
    for (int passed : candidates) {
        // The same socket twice (a socket unit's, and the copy the logger gave the store): one
        // is enough, and nothing is amiss.
        if (taken.fd >= 0 && SocketInode(passed) == SocketInode(taken.fd)) {
            ::close(passed);
            continue;
        }
        std::string address, why;
        const uint16_t port = BoundUdpPort(passed, address, why);
        const auto at = port == 0 ? ports.end() : std::find(ports.begin(), ports.end(), port);
        const std::size_t r = static_cast<std::size_t>(at - ports.begin());
        if (r < rank) {
            // What was taken so far, with the older sockets on its port, goes elsewhere.
            for (int fd : taken.older)
                refused.push_back(
                    {SPassedSocket{fd, taken.port, taken.address, {}}, "one more than needed"});
            if (taken.fd >= 0)
                refused.push_back({SPassedSocket{taken.fd, taken.port, taken.address, {}},
                                   "one more than needed"});
            taken = SPassedSocket{passed, port, address, {}};
            rank = r;
            continue;
        }
        if (why.empty() && port != 0 && r == rank && taken.fd >= 0) {
            // Another socket on the port taken: an older version's store socket, passed after
            // the socket unit's (the service manager passes a unit's sockets first). The last
            // socket bound to a port receives what comes to it, so what waits in the older one
            // came first: it is the caller's, to read first.
            taken.older.push_back(passed);
            continue;
        } else if (why.empty() && port != 0) {
            why = "bound to " + address + ", not to port ";
            for (std::size_t i = 0; i < ports.size(); ++i)
                why += (i == 0 ? "" : " or ") + std::to_string(ports[i]);
        }
        refused.push_back(
            {SPassedSocket{passed, port, address, {}}, why.empty() ? "one more than needed" : why});
    }
    for (auto& r : refused) {
        uint16_t held = 0;
        const std::string what = Describe(r.socket.fd, &held);
        if (held != 0 && held != taken.port) {
            std::lock_guard<std::mutex> lock(gLock);
            gRefused[held] = "the service manager's socket passed as " + name + " (" + what +
                             "), refused: " + r.why + ", holds the port";
        }
        // A socket on another port is the caller's to keep where it asks: the socket unit holds
        // that port whatever the logger does, so a later move onto it needs this socket.
        if (spare && r.socket.port != 0 && r.socket.port != taken.port &&
            SocketInode(r.socket.fd) != SocketInode(taken.fd)) {
            spare->push_back(r.socket);
            continue;
        }
        if (mismatch.empty())
            mismatch = r.why;
        ::close(r.socket.fd);
    }
    return taken;
}

std::vector<std::string> CloseUnclaimedSockets() {
    std::lock_guard<std::mutex> lock(gLock);
    std::vector<std::string> closed;
    for (const auto& passed : gPassed) {
        closed.push_back(passed.first + " (descriptor " + std::to_string(passed.second) + ", " +
                         Describe(passed.second, nullptr) + ")");
        ::close(passed.second);
    }
    gPassed.clear();
    return closed;
}

int StoreSocket(int fd, const std::string& name) {
    if (!Enabled() || fd < 0)
        return 0;
    const std::string state = "FDSTORE=1\nFDPOLL=0\nFDNAME=" + name;
    const int r = sd_pid_notify_with_fds(0, 0, state.c_str(), &fd, 1);
    return r < 0 ? r : 0;
}

int RemoveStoredSockets(const std::string& name) {
    if (!Enabled())
        return 0;
    const std::string state = "FDSTOREREMOVE=1\nFDNAME=" + name;
    const int r = sd_pid_notify(0, 0, state.c_str());
    return r < 0 ? r : 0;
}

uint64_t SocketInode(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

} // namespace platform
