// The machine's network interfaces: the Ethernet adapters a multicast group is joined on, and the
// addresses that count as "this machine" for a sender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One Ethernet adapter (hardware type ARPHRD_ETHER).
struct SEthernetAdapter {
    std::string name;         // interface name, e.g. "eth0"
    std::string firstAddress; // its first IPv4 address in dotted form, "0.0.0.0" when it has none
};

// The Ethernet adapters in the order the system lists them; empty when the list cannot be read.
std::vector<SEthernetAdapter> EthernetAdapters();

// Every IPv4 address of every interface, loopback included, in network byte order.
std::vector<uint32_t> LocalIPv4Addresses();

} // namespace platform
