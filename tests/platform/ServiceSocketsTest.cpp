// The sockets the service manager passes: which one is taken, which are kept, which are closed.
#include "platform/ServiceSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A UDP socket of IPv4 on the loopback, placed at descriptor at; its port in *port.
bool SocketAt(int at, uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    *port = ntohs(address.sin_port);
    if (fd == at)
        return true;
    const bool placed = ::dup2(fd, at) == at;
    ::close(fd);
    return placed;
}

// A socket unit's data socket on the port the logger was built for, and the store's socket on
// the port the token named since: the one asked for is taken, the other kept for a later move
// onto its port (closing it would leave the port held by the service manager, out of reach).
TEST(ServiceSockets, ADataSocketOnAnotherPortIsKeptNotClosed) {
    // Passed sockets begin at descriptor 3 (SD_LISTEN_FDS_START), as the service manager places
    // them; what the test runner left there is moved aside meanwhile.
    int aside[2] = {-1, -1};
    for (int at : {3, 4})
        if (::fcntl(at, F_GETFD) != -1) {
            aside[at - 3] = ::fcntl(at, F_DUPFD_CLOEXEC, 10);
            ::close(at);
        }
    uint16_t unitPort = 0, storePort = 0;
    ASSERT_TRUE(SocketAt(3, &unitPort));
    ASSERT_TRUE(SocketAt(4, &storePort));
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "2", 1);
    ::setenv("LISTEN_FDNAMES", "data:data", 1);
    platform::TakePassedSockets();
    std::string mismatch;
    std::vector<platform::SPassedSocket> spare;
    const platform::SPassedSocket taken =
        platform::ClaimPassedSocket(platform::kDataSocketName, {storePort}, mismatch, &spare);
    EXPECT_EQ(taken.fd, 4);
    EXPECT_EQ(taken.port, storePort);
    EXPECT_EQ(mismatch, "");
    ASSERT_EQ(spare.size(), 1u);
    EXPECT_EQ(spare[0].fd, 3);
    EXPECT_EQ(spare[0].port, unitPort);
    EXPECT_NE(::fcntl(3, F_GETFD), -1) << "the socket unit's socket was closed";
    ::close(3);
    ::close(4);
    for (int at : {3, 4})
        if (aside[at - 3] >= 0) {
            ::dup2(aside[at - 3], at);
            ::close(aside[at - 3]);
        }
}

} // namespace
