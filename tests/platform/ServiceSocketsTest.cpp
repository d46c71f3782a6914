// The sockets the service manager passes: which one is taken, which are kept, which are closed.
#include "platform/ServiceSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A UDP socket of IPv4 bound to the loopback on port (0: the system's choice), placed at
// descriptor at; reuse: SO_REUSEADDR, as a service manager sets it. Its port, 0 on failure.
uint16_t SocketAt(int at, uint16_t port = 0, bool reuse = false) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (fd < 0 || (reuse && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    const bool placed = fd == at || ::dup2(fd, at) == at;
    if (fd != at)
        ::close(fd);
    return placed ? ntohs(address.sin_port) : 0;
}

// Passed sockets begin at descriptor 3 (SD_LISTEN_FDS_START), as the service manager places
// them: each case places two there, and what the test runner left there is moved aside
// meanwhile.
class ServiceSockets : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int at : {3, 4})
            if (::fcntl(at, F_GETFD) != -1) {
                m_aside[at - 3] = ::fcntl(at, F_DUPFD_CLOEXEC, 10);
                ::close(at);
            }
    }
    void TearDown() override {
        for (int at : {3, 4}) {
            ::close(at);
            if (m_aside[at - 3] >= 0) {
                ::dup2(m_aside[at - 3], at);
                ::close(m_aside[at - 3]);
            }
        }
    }

    // Sockets are taken once a process: claim runs in a child of its own, handed descriptors 3
    // and 4 as two data sockets. The child's exit status, -1 when it did not exit.
    static int ClaimInChild(const std::function<int()>& claim) {
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
            ::setenv("LISTEN_FDS", "2", 1);
            ::setenv("LISTEN_FDNAMES", "data:data", 1);
            platform::TakePassedSockets();
            ::_exit(claim());
        }
        int status = -1;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

  private:
    int m_aside[2] = {-1, -1}; // what the runner had at 3 and 4, moved aside
};

// A socket unit's data socket on the port the logger was built for, and the store's socket on
// the port the token named since: the one asked for is taken, the other kept for a later move
// onto its port (closing it would leave the port held by the service manager, out of reach).
TEST_F(ServiceSockets, ADataSocketOnAnotherPortIsKeptNotClosed) {
    const uint16_t unitPort = SocketAt(3);
    const uint16_t storePort = SocketAt(4);
    ASSERT_NE(unitPort, 0);
    ASSERT_NE(storePort, 0);
    const int status = ClaimInChild([&] {
        std::string mismatch;
        std::vector<platform::SPassedSocket> spare;
        const platform::SPassedSocket taken =
            platform::ClaimPassedSocket(platform::kDataSocketName, {storePort}, mismatch, &spare);
        const bool kept = spare.size() == 1 && spare[0].fd == 3 && spare[0].port == unitPort &&
                          ::fcntl(3, F_GETFD) != -1;
        return taken.fd != 4 || taken.port != storePort ? 1 : !mismatch.empty() ? 2 : !kept ? 3 : 0;
    });
    EXPECT_EQ(status, 0) << "1: the store's socket not taken, 2: something refused, "
                            "3: the socket unit's socket not kept open";
}

// After an upgrade, an older version's store socket and the socket unit's may both be bound to
// the port taken: the unit's (passed first) is taken, and the older one is handed on with it,
// open and untouched, for what waits in it to be read first.
TEST_F(ServiceSockets, ASecondSocketOnThePortTakenIsHandedOnAsTheOlderOne) {
    // The older one first, alone on the port: it gets what is sent now.
    const uint16_t port = SocketAt(4, 0, true);
    ASSERT_NE(port, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::sendto(sender, "#DAX", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    ::close(sender);
    ASSERT_EQ(SocketAt(3, port, true), port);
    const int status = ClaimInChild([&] {
        std::string mismatch;
        std::vector<platform::SPassedSocket> spare;
        const platform::SPassedSocket taken =
            platform::ClaimPassedSocket(platform::kDataSocketName, {port}, mismatch, &spare);
        char byte = 0;
        int waiting = 0;
        while (taken.older.size() == 1 &&
               ::recv(taken.older[0], &byte, 1, MSG_DONTWAIT | MSG_TRUNC) >= 0)
            ++waiting;
        return taken.fd != 3                        ? 1
               : taken.older != std::vector<int>{4} ? 2
               : waiting != 3                       ? 3
               : !mismatch.empty()                  ? 4
               : !spare.empty()                     ? 5
                                                    : 0;
    });
    EXPECT_EQ(status, 0) << "1: the newer socket not taken, 2: the older one not handed on, "
                            "3: what waited in it not there, 4: refused, 5: kept for a move";
}

} // namespace
