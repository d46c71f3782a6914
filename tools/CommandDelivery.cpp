#include "tools/CommandDelivery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace daxctl {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

namespace {

// How long an answer from the kernel may take on the loopback: it comes at once, this is only
// for a machine under load.
constexpr std::chrono::milliseconds kRefusalWait{300};

// A UDP socket that closes itself.
class CSocket {
  public:
    CSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~CSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    int Fd() const { return m_fd; }

  private:
    int m_fd; // the descriptor, -1 when none
};

int64_t Left(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return left.count() > 0 ? left.count() : 0;
}

// The next 183 on the status socket before until; empty when none came.
std::string AwaitStatus(int fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(Left(until)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::string();
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        const std::string word = StatusWord(std::string(buffer, static_cast<std::size_t>(n)));
        if (!word.empty())
            return word;
    }
}

} // namespace

std::string StatusWord(const std::string& datagram) {
    static const std::string kPrefix = "$VTORM,183,";
    if (datagram.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::string();
    std::string word = datagram.substr(kPrefix.size());
    word = word.substr(0, word.find_first_of(",\r\n"));
    return word == "ON" || word == "OFF" ? word : std::string();
}

SDelivery Deliver(uint16_t port, const std::string& sentence, uint16_t statusPort,
                  std::chrono::milliseconds statusWait) {
    SDelivery result;
    // Listening before the sentence goes: the 183 may come at once. A port that an operator
    // interface holds is left to it.
    CSocket status;
    if (statusPort != 0 && status.Fd() >= 0) {
        const sockaddr_in at = Loopback(statusPort);
        result.listened =
            ::bind(status.Fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    CSocket command;
    const sockaddr_in to = Loopback(port);
    if (command.Fd() < 0 ||
        ::connect(command.Fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        result.error = errno;
        return result;
    }
    ssize_t sent;
    do
        sent = ::send(command.Fd(), sentence.data(), sentence.size(), 0);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno == ECONNREFUSED) {
        result.delivery = Delivery::NobodyThere;
        return result;
    }
    if (sent != static_cast<ssize_t>(sentence.size())) {
        result.error = sent < 0 ? errno : EMSGSIZE;
        return result;
    }
    // The refusal is an error pending on the socket: poll reports it, recv returns it.
    const auto until = std::chrono::steady_clock::now() + kRefusalWait;
    for (;;) {
        pollfd p{command.Fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(Left(until)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char byte;
        if (::recv(command.Fd(), &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED) {
            result.delivery = Delivery::NobodyThere;
            return result;
        }
    }
    result.delivery = Delivery::Taken;
    if (result.listened)
        result.status = AwaitStatus(status.Fd(), std::chrono::steady_clock::now() + statusWait);
    return result;
}

} // namespace daxctl
