// What /proc tells about a recorder process: resident memory, CPU time, the UDP ports it has bound.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// VmRSS in KiB; -1 when the process is gone.
long ResidentKiB(pid_t pid);

// User plus system CPU seconds of all the process's threads, living and ended; -1 when gone.
double CpuSeconds(pid_t pid);

// Local ports of the IPv4 UDP sockets the process holds.
std::vector<uint16_t> BoundUdpPorts(pid_t pid);

// True when some process on the machine has a UDP socket bound to the port.
bool UdpPortInUse(uint16_t port);

// First line of a file, "" when it cannot be read (for /proc/sys values and the like).
std::string FirstLine(const std::string& path);

} // namespace bench
