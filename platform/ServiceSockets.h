// The sockets the service manager (systemd) keeps for the logger across a crash, an automatic
// restart and `systemctl restart`: handed over at start (LISTEN_FDS, LISTEN_FDNAMES), and given
// back to its file descriptor store (FDSTORE=1) once bound, so that the kernel goes on queueing
// datagrams while no process reads them. Without a service manager nothing is passed or kept.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The store's names of the logger's two sockets.
extern const char* const kDataSocketName;
extern const char* const kCommandSocketName;

// Takes the descriptors passed to this process (once; later calls return at once) and clears the
// variables, so that no child takes them too. Call first thing in main, before anything opens a
// descriptor: sockets in LISTEN_FDS's range handed over for another process (LISTEN_PID) are
// closed then, as they are not this process's and would only hold their ports.
void TakePassedSockets();

// Why the handover could not be read as given (the names do not match the count, a descriptor
// of the range is not open), with what each descriptor was; empty when it could.
std::string HandoverProblem();

// A passed socket ClaimPassedSocket refused that holds port (through the service manager's
// copy), described for a bind error there; empty when none.
std::string RefusedHolder(uint16_t port);

// The sockets TakePassedSockets closed because LISTEN_PID named another process (empty when
// none): their descriptors as text, and that process in *pid.
std::vector<std::string> ForeignPassedSockets(pid_t* pid);

// A passed socket taken over.
struct SPassedSocket {
    int fd = -1;         // now the caller's; -1 when none fitted
    uint16_t port = 0;   // the port it is bound to
    std::string address; // where it is bound, "a.b.c.d:port"
    // Other sockets on its port, older ones (an earlier version's store socket beside the
    // socket unit's after an upgrade): now the caller's, to be read empty before it.
    std::vector<int> older;
};

// The socket passed under name that is a UDP socket of IPv4 bound to one of ports on any local
// address (the earliest of ports that one is bound to is preferred). With spare, the other UDP
// sockets of IPv4 passed under name that are bound to another port than the one taken go there,
// the caller's; every other socket passed under name is closed, and why the first of them was
// not taken is said in mismatch (empty when there was none): the store still holds them. Each
// name is handed out once.
SPassedSocket ClaimPassedSocket(const std::string& name, const std::vector<uint16_t>& ports,
                                std::string& mismatch, std::vector<SPassedSocket>* spare = nullptr);

// Closes what was passed and not claimed; the texts say which (name and descriptor).
std::vector<std::string> CloseUnclaimedSockets();

// The port of fd when it is a UDP socket of IPv4 (bound anywhere), with its address as
// "a.b.c.d:port"; 0 with why in mismatch when it is not.
uint16_t BoundUdpPort(int fd, std::string& address, std::string& mismatch);

// Gives a duplicate of fd to the store under name (FDSTORE=1, not polled: a datagram socket has
// no hang-up to watch). 0 (also without a service manager) or a negative errno.
int StoreSocket(int fd, const std::string& name);

// Closes the store's sockets of that name (FDSTOREREMOVE=1). 0 or a negative errno.
int RemoveStoredSockets(const std::string& name);

// Reads what waits in fd without waiting, for the count; bounded by what a 32 MB buffer holds.
long DiscardWaiting(int fd);
// True when a datagram waits in fd.
bool Waiting(int fd);

// A socket's identity (its inode), to tell a kept socket from another; 0 when unknown.
uint64_t SocketInode(int fd);

} // namespace platform
