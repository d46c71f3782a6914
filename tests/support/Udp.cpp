/*
 * Handles loopback UDP for the tests: one-shot sends, a bound listener that receives with
 * timeouts, port probing through /proc, and bound sockets for handing to the logger. UdpListener
 * binds in its constructor and leaves m_fd at -1 on failure, which makes Receive return false.
 * FreeUdpPort takes the port the kernel chose for a listener and closes it again, so that port is
 * only likely to be free when the logger binds it. DaxDatagram builds a framed, numbered datagram.
 */
#include "Udp.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

bool SendUdp(uint16_t port, const std::string& bytes) {
    // A new socket is opened and closed on each call, so nothing is kept between sends.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n =
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    return n == static_cast<ssize_t>(bytes.size());
}

UdpListener::UdpListener(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0)
        return;
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Asks for an 8 MiB receive buffer so that bursts are not dropped before Collect reads them.
    int size = 8 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks the port, and getsockname reads it back into m_port.
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

UdpListener::~UdpListener() {
    if (m_fd >= 0)
        close(m_fd);
}

bool UdpListener::Receive(std::string* bytes, std::chrono::milliseconds timeout) {
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    // 64 KiB holds any UDP datagram, so none is truncated.
    char buf[65536];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n < 0)
        return false;
    bytes->assign(buf, static_cast<size_t>(n));
    return true;
}

std::vector<std::string> UdpListener::Collect(std::chrono::milliseconds window) {
    std::vector<std::string> all;
    auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Collect keeps receiving until the window closes, not just until the first quiet moment.
        if (left.count() <= 0)
            break;
        std::string d;
        if (Receive(&d, left))
            all.push_back(d);
    }
    return all;
}

uint16_t FreeUdpPort() {
    UdpListener probe(0);
    return probe.Port();
}

int WildcardUdpSocket(uint16_t port, int receiveBytes) {
    return BoundUdpSocket("0.0.0.0", port, receiveBytes);
}

int BoundUdpSocket(const char* ip, uint16_t port, int receiveBytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBytes != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBytes, sizeof receiveBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip, &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool UdpPortBound(uint16_t port) {
    char local[8];
    // Example: port 5094 gives ":13E6 ". The trailing blank, matched against the address plus a
    // blank, keeps it from matching a longer hexadecimal port.
    std::snprintf(local, sizeof local, ":%04X ", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // heading
        while (std::getline(in, line)) {
            // "  sl  local_address rem_address ...": the port ends the local address.
            std::istringstream fields(line);
            std::string slot, address;
            fields >> slot >> address;
            if ((address + " ").find(local) != std::string::npos)
                return true;
        }
    }
    return false;
}

std::string DaxDatagram(uint32_t sequence, std::size_t size) {
    // Sizes below 12 are raised to 12, the header: length, #DAX and sequence, written in host byte
    // order.
    if (size < 12)
        size = 12;
    std::string d(size, '\0');
    uint32_t len = static_cast<uint32_t>(size);
    std::memcpy(&d[0], &len, 4);
    std::memcpy(&d[4], "#DAX", 4);
    std::memcpy(&d[8], &sequence, 4);
    // Example: sequence 5 fills byte 12 with 17 and byte 13 with 18, wrapping at 256.
    for (std::size_t i = 12; i < size; ++i)
        d[i] = static_cast<char>((sequence + i) & 0xff);
    return d;
}

} // namespace testsupport
