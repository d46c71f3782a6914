/*
 * Sends paced, numbered datagrams over a UDP socket connected to a loopback port. Each datagram is
 * two iovecs: a per-slot header and a pointer into the shared pattern, so no payload is copied
 * here. Send works out how many datagrams are due from the elapsed time, flushes them in sendmmsg
 * batches of up to kBatch, and sleeps when it is ahead. SendOne uses slot 0 for a single datagram.
 * Every call reuses the one SBatch, so calls on a sender must not overlap.
 */
#include "bench/FeedSender.h"

#include "bench/DatagramBytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Allocated once per sender; each slot owns its header bytes because one sendmmsg reads all slots
// at once.
struct CFeedSender::SBatch {
    mmsghdr messages[kBatch];
    iovec vectors[kBatch][2]; // header, then the pattern
    unsigned char headers[kBatch][kHeaderSize];
};

double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // The same monotonic clock that SleepUntil's absolute deadline uses, so due times and sleeps
    // agree.
    return t.tv_sec + t.tv_nsec * 1e-9;
}

namespace {

// Sleeps until the steady-clock time `when` (seconds).
void SleepUntil(double when) {
    timespec t{};
    // Splits the deadline into whole seconds and nanoseconds: 12.25 gives 12 s and 250000000 ns.
    t.tv_sec = static_cast<time_t>(when);
    t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
    // clock_nanosleep returns the error number itself rather than setting errno. An interrupted
    // sleep restarts with the same absolute deadline, so a signal does not stretch the wait.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

} // namespace

CFeedSender::CFeedSender(uint16_t port, std::size_t size)
    : m_size(size), m_batch(std::make_unique<SBatch>()) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    const int sendBuffer = 8 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting fixes the destination, so the send calls need no address. A port-unreachable
    // error for this destination is then reported on this socket, which ClearError consumes. On
    // failure Ok() turns false.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Each message points at its own pair of iovecs; Prepare only changes what those iovecs hold.
    for (unsigned i = 0; i < kBatch; ++i) {
        m_batch->messages[i] = mmsghdr{};
        m_batch->messages[i].msg_hdr.msg_iov = m_batch->vectors[i];
        m_batch->messages[i].msg_hdr.msg_iovlen = 2;
    }
}

CFeedSender::~CFeedSender() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void CFeedSender::Prepare(unsigned slot, uint32_t sequence) {
    WriteHeader(sequence, m_size, m_batch->headers[slot]);
    m_batch->vectors[slot][0].iov_base = m_batch->headers[slot];
    m_batch->vectors[slot][0].iov_len = kHeaderSize;
    m_batch->vectors[slot][1].iov_base =
        const_cast<unsigned char*>(PatternBase(sequence) + kHeaderSize);
    m_batch->vectors[slot][1].iov_len = m_size - kHeaderSize;
}

void CFeedSender::ClearError() {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
}

bool CFeedSender::SendOne(uint32_t sequence) {
    if (m_fd < 0)
        return false;
    // Clears an error left from an earlier refusal so it does not fail this send. Success means
    // the whole m_size bytes were taken.
    ClearError();
    Prepare(0, sequence);
    return ::sendmsg(m_fd, &m_batch->messages[0].msg_hdr, 0) == static_cast<ssize_t>(m_size);
}

SSendResult CFeedSender::Send(uint32_t first, uint64_t count, double rate) {
    SSendResult result;
    // Returns an all-zero result, including start and end.
    if (m_fd < 0 || count == 0 || rate <= 0)
        return result;
    ClearError();
    const double interval = 1.0 / rate;
    const double start = Now();
    result.start = start;
    uint64_t done = 0; // datagrams handed to sendmmsg, sent or failed
    while (done < count) {
        const double now = Now();
        // Datagram k is due at start + k * interval; everything due up to now goes out.
        const uint64_t due =
            std::min<uint64_t>(count, static_cast<uint64_t>((now - start) * rate) + 1);
        if (due <= done) {
            // next is the due time of datagram `done`. If it is more than 60 µs away the sender
            // sleeps until 20 µs before it, then the loop spins the rest.
            const double next = start + static_cast<double>(done) * interval;
            if (next - now > 60e-6)
                SleepUntil(next - 20e-6); // wake a little early, then spin to the time
            continue;
        }
        // At most 64 per call; if more are due, the loop comes straight back without sleeping.
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(due - done, kBatch));
        for (unsigned i = 0; i < n; ++i)
            Prepare(i, first + static_cast<uint32_t>(done + i));
        int sent = ::sendmmsg(m_fd, m_batch->messages, n, 0);
        // An interrupted call is retried; the loop re-prepares the same datagrams from the
        // unchanged `done`.
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // The one datagram that met the error is counted and passed over.
            ClearError();
            sent = 0;
            ++result.failed;
            ++done;
        }
        result.sent += static_cast<uint64_t>(sent);
        // sendmmsg may take fewer than n; the rest are prepared again on the next pass.
        done += static_cast<uint64_t>(sent);
    }
    // start is the first datagram's due time, not when the first call returned, so Rate covers the
    // whole paced span.
    result.end = Now();
    return result;
}

} // namespace bench
