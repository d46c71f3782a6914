// The ceiling for the benchmark's workload: a plain recvmmsg loop that appends every datagram to a
// file with one write(2). No queue, no state machine, no checks; it ends on SIGTERM or SIGINT.
//
//   dax_minimal_reader PORT FILE
//
// Binds 127.0.0.1:PORT with a 64 MiB receive buffer (as far as net.core.rmem_max allows) and
// appends to FILE, creating it.

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned kBatch = 64;            // datagrams per recvmmsg
constexpr std::size_t kBufferSize = 65536; // room for any UDP datagram
constexpr int kReceiveBuffer = 64 << 20;   // asked of the kernel

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

// One write(2) per datagram; a short write is an error here, not something to finish.
bool WriteAll(int fd, const unsigned char* data, std::size_t length) {
    ssize_t n;
    do
        n = ::write(fd, data, length);
    while (n < 0 && errno == EINTR && !gStop);
    return n == static_cast<ssize_t>(length);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dax_minimal_reader PORT FILE\n");
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "dax_minimal_reader: bad port '%s'\n", argv[1]);
        return 2;
    }

    // Without SA_RESTART the blocking receive returns with EINTR, so the loop sees the flag.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        std::perror("dax_minimal_reader: socket");
        return 1;
    }
    const int asked = kReceiveBuffer;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("dax_minimal_reader: bind");
        return 1;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        std::perror("dax_minimal_reader: open");
        return 1;
    }

    // Left uninitialised: only the bytes the kernel writes become resident.
    std::unique_ptr<unsigned char[]> buffers(new unsigned char[kBatch * kBufferSize]);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    std::memset(messages, 0, sizeof messages);
    for (unsigned i = 0; i < kBatch; ++i) {
        vectors[i].iov_base = buffers.get() + i * kBufferSize;
        vectors[i].iov_len = kBufferSize;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }

    while (!gStop) {
        const int received = ::recvmmsg(sock, messages, kBatch, MSG_WAITFORONE, nullptr);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            std::perror("dax_minimal_reader: recvmmsg");
            return 1;
        }
        for (int i = 0; i < received; ++i) {
            if (!WriteAll(out, static_cast<unsigned char*>(vectors[i].iov_base),
                          messages[i].msg_len)) {
                std::perror("dax_minimal_reader: write");
                return 1;
            }
        }
    }
    ::close(out);
    ::close(sock);
    return 0;
}
