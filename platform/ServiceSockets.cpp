#include "platform/ServiceSockets.h"

#include <systemd/sd-daemon.h>

#include "platform/WholeFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {

const char* const kDataSocketName = "data";
const char* const kCommandSocketName = "command";

namespace {

std::mutex gLock;                           // guards the two below
bool gTaken = false;                        // TakePassedSockets ran
std::multimap<std::string, int> gPassed;    // passed and not yet claimed, by name

bool Enabled() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

} // namespace

void TakePassedSockets() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gTaken)
        return;
    gTaken = true;
    char** names = nullptr;
    const int count = sd_listen_fds_with_names(1, &names);
    for (int i = 0; i < count; ++i)
        gPassed.emplace(names && names[i] ? names[i] : "unknown", SD_LISTEN_FDS_START + i);
    if (names) {
        for (char** name = names; *name; ++name)
            std::free(*name);
        std::free(names);
    }
}

bool IsWildcardUdpSocket(int fd, uint16_t port, std::string& mismatch) {
    if (sd_is_socket(fd, AF_INET, SOCK_DGRAM, -1) <= 0) {
        mismatch = "not a UDP socket of IPv4";
        return false;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET) {
        mismatch = "its address cannot be read";
        return false;
    }
    const uint16_t bound = ntohs(local.sin_port);
    if (local.sin_addr.s_addr != htonl(INADDR_ANY) || bound != port) {
        char text[INET_ADDRSTRLEN + 8] = {};
        const uint32_t a = ntohl(local.sin_addr.s_addr);
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                      a & 255);
        mismatch = "bound to " + std::string(text) + ":" + std::to_string(bound) +
                   ", not to 0.0.0.0:" + std::to_string(port);
        return false;
    }
    return true;
}

int ClaimPassedSocket(const std::string& name, uint16_t port, std::string& mismatch) {
    mismatch.clear();
    std::vector<int> others;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(gLock);
        const auto range = gPassed.equal_range(name);
        for (auto it = range.first; it != range.second; ++it)
            others.push_back(it->second);
        gPassed.erase(range.first, range.second);
    }
    // The store may hold an older socket under the same name (a port changed while no process
    // ran): the fitting one is taken wherever it comes, the others are closed, as they would
    // otherwise hold the port or its waiting datagrams.
    for (int passed : others) {
        // The same socket twice (a socket unit's, and the copy the logger gave the store): one
        // is enough, and nothing is amiss.
        if (fd >= 0 && SocketInode(passed) == SocketInode(fd)) {
            ::close(passed);
            continue;
        }
        std::string why;
        if (fd < 0 && IsWildcardUdpSocket(passed, port, why)) {
            fd = passed;
            continue;
        }
        if (mismatch.empty())
            mismatch = why.empty() ? "one more than needed" : why;
        ::close(passed);
    }
    return fd;
}

std::vector<std::string> CloseUnclaimedSockets() {
    std::lock_guard<std::mutex> lock(gLock);
    std::vector<std::string> closed;
    for (const auto& passed : gPassed) {
        ::close(passed.second);
        closed.push_back(passed.first + " (descriptor " + std::to_string(passed.second) + ")");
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
