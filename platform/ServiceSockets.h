// The sockets the service manager (systemd) keeps for the logger across a crash, an automatic
// restart and `systemctl restart`: handed over at start (LISTEN_FDS, LISTEN_FDNAMES), and given
// back to its file descriptor store (FDSTORE=1) once bound, so that the kernel goes on queueing
// datagrams while no process reads them. Without a service manager nothing is passed or kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The store's names of the logger's two sockets.
extern const char* const kDataSocketName;
extern const char* const kCommandSocketName;

// Takes the descriptors passed to this process (once; later calls return at once) and clears the
// variables, so that no child takes them too. Call before anything claims one.
void TakePassedSockets();

// The socket passed under name that is a UDP socket of IPv4 bound to 0.0.0.0:port, now owned by
// the caller; -1 when none fits. Every other socket passed under name is closed, and why the
// first of them was not taken is said in mismatch (empty when there was none): the store still
// holds them. Each name is handed out once.
int ClaimPassedSocket(const std::string& name, uint16_t port, std::string& mismatch);

// Closes what was passed and not claimed; the texts say which (name and descriptor).
std::vector<std::string> CloseUnclaimedSockets();

// True when the descriptor is a UDP socket of IPv4 bound to 0.0.0.0:port, else false with why.
bool IsWildcardUdpSocket(int fd, uint16_t port, std::string& mismatch);

// Gives a duplicate of fd to the store under name (FDSTORE=1, not polled: a datagram socket has
// no hang-up to watch). 0 (also without a service manager) or a negative errno.
int StoreSocket(int fd, const std::string& name);

// Closes the store's sockets of that name (FDSTOREREMOVE=1). 0 or a negative errno.
int RemoveStoredSockets(const std::string& name);

// A socket's identity (its inode), to tell a kept socket from another; 0 when unknown.
uint64_t SocketInode(int fd);

} // namespace platform
