// systemd's end of the notify socket for the tests: a unix datagram socket that records what a
// process tells it (sd_notify), with the time each message came.
#pragma once

#include "../support/LoggerProcess.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

using NotifyClock = std::chrono::steady_clock;

// systemd's end of the notify socket: every message with the time it came.
class NotifySocket {
  public:
    NotifySocket() {
        m_path = "/tmp/daxnotify." + std::to_string(::getpid()) + "." + std::to_string(++s_count);
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        m_thread = std::thread([this] { Read(); });
    }
    ~NotifySocket() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool Ok() const { return m_thread.joinable(); }
    const std::string& Path() const { return m_path; }

    struct SMessage {
        NotifyClock::time_point at;  // when it came
        std::string text;            // "READY=1", "WATCHDOG=1\n", ...
        std::vector<uint16_t> ports; // the UDP port of each socket passed with it (FDSTORE=1)
    };
    std::vector<SMessage> Messages() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    // Times of the messages holding the assignment ("WATCHDOG=1"), or starting so ("STATUS=").
    std::vector<NotifyClock::time_point> Times(const std::string& assignment) const {
        std::vector<NotifyClock::time_point> times;
        for (const SMessage& m : Messages())
            if (Holds(m.text, assignment))
                times.push_back(m.at);
        return times;
    }
    // Waits for a message holding the assignment (prefix match when it ends in '=' or is
    // longer than a line's start), returning its whole line.
    bool WaitFor(const std::string& assignment, std::chrono::milliseconds timeout,
                 std::string* line = nullptr) const {
        return WaitUntil(
            [&] {
                for (const SMessage& m : Messages())
                    if (Holds(m.text, assignment)) {
                        if (line)
                            *line = LineOf(m.text, assignment);
                        return true;
                    }
                return false;
            },
            timeout);
    }
    std::string All() const {
        std::string all;
        for (const SMessage& m : Messages())
            all += "[" + m.text + "] ";
        return all;
    }

  private:
    static bool Holds(const std::string& text, const std::string& part) {
        return !LineOf(text, part).empty();
    }
    static std::string LineOf(const std::string& text, const std::string& start) {
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            std::string line = text.substr(at, end == std::string::npos ? end : end - at);
            if (line.rfind(start, 0) == 0)
                return line;
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return "";
    }
    void Read() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
            iovec io{buf, sizeof buf};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC);
            if (n <= 0)
                continue;
            // What the store would keep: the port each passed socket is bound to; closed here.
            std::vector<uint16_t> ports;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                    continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    sockaddr_in local{};
                    socklen_t length = sizeof local;
                    ports.push_back(::getsockname(fd, reinterpret_cast<sockaddr*>(&local),
                                                  &length) == 0
                                        ? ntohs(local.sin_port)
                                        : 0);
                    ::close(fd);
                }
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_messages.push_back({NotifyClock::now(),
                                  std::string(buf, static_cast<std::size_t>(n)),
                                  std::move(ports)});
        }
    }

    static inline int s_count = 0;
    std::string m_path;               // socket path, NOTIFY_SOCKET
    int m_fd = -1;                    // bound datagram socket
    std::atomic<bool> m_stop{false};  // ends the reader
    std::thread m_thread;             // reads messages as they come
    mutable std::mutex m_lock;        // guards m_messages
    std::vector<SMessage> m_messages; // what came, in order
};

} // namespace testsupport
