// A sender in a process of its own, as the suite's other processes are: sends datagrams to a
// UDP port in the order given.
//
//   ipc_udp_send [--to ADDR] [--from ADDR] --port P TEXT...        one datagram per TEXT
//   ipc_udp_send [--to ADDR] [--from ADDR] --port P --dax N SIZE   N "#DAX" datagrams, paced
//
// TEXT understands \n, \r, \0, \\ and \xHH. Exit status 0 when every datagram was taken.
#include "tests/support/Udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        case 'x':
            if (p[1] && p[2]) {
                out += static_cast<char>(std::strtol(std::string(p + 1, 2).c_str(), nullptr, 16));
                p += 2;
            }
            break;
        default:
            out += *p;
        }
    }
    return out;
}

int Usage() {
    std::fprintf(stderr, "usage: ipc_udp_send [--to ADDR] [--from ADDR] --port P "
                         "(TEXT... | --dax N SIZE)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string to = "127.0.0.1", from;
    int port = -1;
    long daxCount = -1, daxSize = 0;
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--to" && i + 1 < argc)
            to = argv[++i];
        else if (arg == "--from" && i + 1 < argc)
            from = argv[++i];
        else if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--dax" && i + 2 < argc) {
            daxCount = std::atol(argv[++i]);
            daxSize = std::atol(argv[++i]);
        } else
            texts.push_back(Unescape(argv[i]));
    }
    if (port <= 0 || port > 65535)
        return Usage();

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::inet_pton(AF_INET, to.c_str(), &target.sin_addr) != 1)
        return Usage();
    if (!from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            std::perror("bind");
            return 1;
        }
        // A multicast group is reached through the interface of the source address.
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &source.sin_addr, sizeof source.sin_addr);
    }
    auto send = [&](const std::string& bytes) {
        const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&target), sizeof target);
        if (n != static_cast<ssize_t>(bytes.size())) {
            std::perror("sendto");
            return false;
        }
        return true;
    };

    bool ok = true;
    for (const std::string& text : texts)
        ok = send(text) && ok;
    // Paced below what one receiver drains, so a loss means a fault, not an overrun.
    for (long i = 0; i < daxCount && ok; ++i) {
        ok = send(testsupport::DaxDatagram(static_cast<uint32_t>(i), static_cast<size_t>(daxSize)));
        if (i % 100 == 99)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return ok ? 0 : 1;
}
