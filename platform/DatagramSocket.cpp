#include "platform/DatagramSocket.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/sock_diag.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

struct DatagramBatch::SArrays {
    // Buffers left uninitialised: the kernel writes only what it receives.
    std::unique_ptr<DatagramBuffer[]> buffers{new DatagramBuffer[kSize]};
    std::array<mmsghdr, kSize> messages{};    // one header per datagram
    std::array<iovec, kSize> vectors{};       // each pointing at its buffer
    std::array<sockaddr_in, kSize> senders{}; // sender of each datagram
    // Room for each datagram's receive time.
    std::array<std::array<unsigned char, CMSG_SPACE(sizeof(timespec))>, kSize> controls{};
    // The headers from here on hold what a receive expects; the kernel changes only those of the
    // datagrams it writes, so a receive restores only those (a round mostly takes one or none).
    unsigned dirty = kSize;
    // The vectors point into buffers given to ReceiveInto, not into the batch's own.
    bool lent = false;
};

DatagramBatch::DatagramBatch() : m_arrays(new SArrays) {
    SArrays& a = *m_arrays;
    for (unsigned i = 0; i < kSize; ++i) {
        a.vectors[i].iov_base = a.buffers[i].data();
        a.vectors[i].iov_len = a.buffers[i].size();
        msghdr& header = a.messages[i].msg_hdr;
        header.msg_iov = &a.vectors[i];
        header.msg_iovlen = 1;
        header.msg_name = &a.senders[i];
        header.msg_control = a.controls[i].data();
    }
}

DatagramBatch::~DatagramBatch() = default;

int DatagramBatch::Receive(int fd, bool wait) {
    SArrays& a = *m_arrays;
    if (a.lent) {
        for (unsigned i = 0; i < kSize; ++i) {
            a.vectors[i].iov_base = a.buffers[i].data();
            a.vectors[i].iov_len = a.buffers[i].size();
        }
        a.lent = false;
    }
    return ReceiveMessages(fd, kSize, wait);
}

int DatagramBatch::ReceiveInto(int fd, unsigned char* const* buffers, unsigned count,
                               std::size_t bufferBytes) {
    SArrays& a = *m_arrays;
    if (count > kSize)
        count = kSize;
    for (unsigned i = 0; i < count; ++i) {
        a.vectors[i].iov_base = buffers[i];
        a.vectors[i].iov_len = bufferBytes;
    }
    a.lent = true;
    return ReceiveMessages(fd, count, false);
}

int DatagramBatch::ReceiveMessages(int fd, unsigned count, bool wait) {
    SArrays& a = *m_arrays;
    // The kernel shortens the name and control lengths to what it wrote; restore them.
    const unsigned restore = a.dirty < count ? a.dirty : count;
    for (unsigned i = 0; i < restore; ++i) {
        a.messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        a.messages[i].msg_hdr.msg_controllen = a.controls[i].size();
        a.messages[i].msg_hdr.msg_flags = 0;
    }
    int received;
    do
        received =
            ::recvmmsg(fd, a.messages.data(), count, wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    while (received < 0 && errno == EINTR);
    // Headers past count were not restored and stay as they were. A call that fails has taken
    // no datagram and written no header (an error after the first datagram ends the batch and
    // returns the count); an empty look at a socket, the common case, leaves all clean.
    const unsigned written = received < 0 ? 0 : static_cast<unsigned>(received);
    a.dirty = a.dirty > count ? a.dirty : written;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return received;
}

const DatagramBuffer& DatagramBatch::Buffer(unsigned i) const {
    return m_arrays->buffers[i];
}

std::size_t DatagramBatch::Length(unsigned i) const {
    return m_arrays->messages[i].msg_len;
}

const sockaddr_in& DatagramBatch::Sender(unsigned i) const {
    return m_arrays->senders[i];
}

int64_t DatagramBatch::ReceivedAt(unsigned i) const {
    // Read only when a command must be placed among datagrams: most batches never ask.
    msghdr& header = m_arrays->messages[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec at{};
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            return int64_t{at.tv_sec} * 1000000000 + at.tv_nsec;
        }
    }
    return 0;
}

int WaitReadable(int a, int b, int wake, int timeoutMs, SReadable& found) {
    pollfd fds[3] = {{a, POLLIN | POLLRDHUP, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}};
    int n;
    do
        n = ::poll(fds, 3, timeoutMs);
    while (n < 0 && errno == EINTR);
    found = SReadable();
    if (n < 0)
        return errno;
    found.a = fds[0].revents != 0;
    found.b = fds[1].revents != 0;
    found.aShut = (fds[0].revents & POLLRDHUP) != 0;
    return 0;
}

bool ReceiveShut(int fd) {
    // A datagram socket reports a hang-up of its reading side only after SHUT_RD.
    pollfd one = {fd, POLLRDHUP, 0};
    int n;
    do
        n = ::poll(&one, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && (one.revents & POLLRDHUP) != 0;
}

namespace {

int64_t RealNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The kernel switches receive times on for the machine a moment after the first socket asks
// (deferred work); until then a datagram is stamped when it is read, not when it arrived, and a
// command could be placed behind datagrams that came after it. A datagram to itself, read a
// millisecond after it was sent, shows when the stamps are real. Bounded: 200 tries.
void AwaitReceiveTimes() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const int on = 1;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0) {
        DatagramBatch batch;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const char probe = 'p';
            const int64_t sent = RealNow();
            if (::sendto(fd, &probe, 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self) != 1)
                break;
            ::usleep(1000);
            const int64_t before = RealNow();
            if (batch.Receive(fd, true) == 1 && batch.ReceivedAt(0) != 0 &&
                batch.ReceivedAt(0) < before && batch.ReceivedAt(0) >= sent)
                break;
        }
    }
    ::close(fd);
}

} // namespace

int EnableReceiveTimes(int fd) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return errno;
    static std::once_flag awaited;
    std::call_once(awaited, AwaitReceiveTimes);
    return 0;
}

bool StampsArrivals(int fd) {
    for (const int option : {SO_TIMESTAMPNS, SO_TIMESTAMP}) {
        int on = 0;
        socklen_t length = sizeof on;
        if (::getsockopt(fd, SOL_SOCKET, option, &on, &length) == 0 && on != 0)
            return true;
    }
    return false;
}

void CloseDescriptor(int fd) {
    if (fd >= 0)
        ::close(fd);
}

int ForceReceiveBuffer(int fd, int bytes) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0)
        return 0;
    return errno;
}

int ReceiveBufferReported(int fd) {
    int reported = 0;
    socklen_t length = sizeof reported;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &length);
    return reported;
}

bool ReadDropCounter(int fd, uint32_t* count) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof(uint32_t))
        return false;
    *count = info[SK_MEMINFO_DROPS];
    return true;
}

} // namespace platform
