/*
 * Runs a paced UDP feed on a thread that the constructor starts. Run sends to loopback on an
 * absolute schedule and publishes its progress in m_sent, which Sent, Next, Join and Stop read
 * from other threads. Stop sets m_stop, which the loop checks before each datagram, and then
 * joins. The destructor calls Stop, so the thread is joined before the object goes.
 */
#include "tests/support/Feeder.h"

#include "tools/FeedFormat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

Feeder::Feeder(uint16_t port, double rate, uint32_t count, uint32_t first, std::size_t minSize,
               std::size_t maxSize)
    : m_first(first), m_thread([=] { Run(port, rate, count, first, minSize, maxSize); }) {}

Feeder::~Feeder() {
    Stop();
}

uint32_t Feeder::Stop() {
    m_stop = true;
    return Join();
}

uint32_t Feeder::Join() {
    if (m_thread.joinable())
        m_thread.join();
    return m_sent;
}

std::size_t Feeder::SizeOf(uint32_t sequence, std::size_t minSize, std::size_t maxSize) {
    // A stride prime to the page size: records end at every offset within a page.
    std::size_t span = maxSize > minSize ? maxSize - minSize + 1 : 1;
    // Example: bounds 64 and 1400 give a span of 1337. Sequence 5 gives 5 * 389 = 1945, and 1945 %
    // 1337 = 608, so the datagram is 672 bytes. Equal or inverted bounds give a span of 1, so
    // every datagram is minSize.
    return minSize + (static_cast<std::size_t>(sequence) * 389u) % span;
}

void Feeder::Run(uint16_t port, double rate, uint32_t count, uint32_t first, std::size_t minSize,
                 std::size_t maxSize) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    int sndbuf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::chrono::duration<double> period(1.0 / rate);
    std::string datagram;
    for (uint32_t i = 0; i < count && !m_stop; ++i) {
        // Absolute schedule: a late datagram does not push the later ones back.
        auto due = start + std::chrono::duration_cast<Clock::duration>(period * i);
        if (Clock::now() < due)
            std::this_thread::sleep_until(due);
        feed::MakeDatagram(first + i, SizeOf(first + i, minSize, maxSize), datagram);
        ssize_t n;
        // Interrupted or full-buffer sends are retried. Any other error or a short send ends the
        // feed, and m_sent stays at the count the system took.
        do {
            n = sendto(fd, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (n < 0 && (errno == EINTR || errno == ENOBUFS || errno == EAGAIN));
        if (n != static_cast<ssize_t>(datagram.size()))
            break;
        m_sent = i + 1;
    }
    close(fd);
}

} // namespace testsupport
