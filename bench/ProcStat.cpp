/*
 * Reads /proc for one process: VmRSS from status and CPU clock ticks from stat. It finds the
 * process's UDP ports by matching the socket inodes behind its fd links with the inode column of
 * /proc/net/udp, which lists IPv4 sockets only. Each reader returns an empty value or -1 instead
 * of failing when a file cannot be read, as when the process has exited.
 */
#include "bench/ProcStat.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace bench {

namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Socket inodes of the process's open descriptors ("socket:[12345]").
std::set<unsigned long> SocketInodes(pid_t pid) {
    std::set<unsigned long> inodes;
    const std::string dir = ProcPath(pid, "fd");
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return inodes;
    while (dirent* entry = ::readdir(d)) {
        char target[64];
        const std::string link = dir + "/" + entry->d_name;
        // readlink writes no terminator, hence one byte kept free and target[n] set to 0. "." and
        // ".." are not links, so they give n <= 0 and are skipped.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    ::closedir(d);
    return inodes;
}

// Calls visit(localPort, inode) for every socket in /proc/net/udp.
template <class F> void ForEachUdpSocket(F visit) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt uid timeout
        // inode"
        std::istringstream fields(line);
        // Ten whitespace-separated words: tx_queue:rx_queue and tr:tm->when are one word each, so
        // the tenth word is the inode.
        std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout;
        unsigned long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >>
              timeout >> inode))
            continue;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        // The local address is hex, as in "0100007F:1F90", and the port after the colon is hex
        // too: 1F90 is 8080.
        const auto port =
            static_cast<uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16));
        visit(port, inode);
    }
}

} // namespace

long ResidentKiB(pid_t pid) {
    std::ifstream in(ProcPath(pid, "status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double CpuSeconds(pid_t pid) {
    std::ifstream in(ProcPath(pid, "stat"));
    std::string text;
    if (!std::getline(in, text))
        return -1;
    // The name in parentheses may hold blanks; the fields are counted after its ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping ") " leaves the state field (field 3) first.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 come first (state .. cmajflt), then utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime))
        return -1;
    // Clock ticks divided by ticks per second: 250 ticks at 100 Hz is 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<uint16_t> BoundUdpPorts(pid_t pid) {
    const std::set<unsigned long> inodes = SocketInodes(pid);
    std::vector<uint16_t> ports;
    if (inodes.empty())
        return ports;
    ForEachUdpSocket([&](uint16_t port, unsigned long inode) {
        // Port 0 is a socket that has no local port yet.
        if (port != 0 && inodes.count(inode))
            ports.push_back(port);
    });
    return ports;
}

bool UdpPortInUse(uint16_t port) {
    bool used = false;
    // Any socket on the port counts, whatever its local address or owning process.
    ForEachUdpSocket([&](uint16_t p, unsigned long) { used = used || p == port; });
    return used;
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace bench
