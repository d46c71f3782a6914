/*
 * Lists the host's network interfaces from one getifaddrs snapshot per call, which is freed when
 * the call returns. EthernetAdapters picks the interfaces whose link layer is Ethernet and gives
 * each its first IPv4 address. LocalIPv4Addresses collects the IPv4 address of every entry of any
 * interface.
 */
#include "platform/Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <memory>

namespace platform {

namespace {

// The getifaddrs list, freed with its owner.
using InterfaceList = std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)>;

InterfaceList ReadInterfaces() {
    ifaddrs* list = nullptr;
    // A failed read yields an owner of nothing, so both lists come back empty.
    if (::getifaddrs(&list) != 0)
        list = nullptr;
    return InterfaceList(list, &::freeifaddrs);
}

std::string DottedAddress(const sockaddr* address) {
    // The buffer is zero-filled, so a failed inet_ntop returns an empty string.
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
}

} // namespace

std::vector<SEthernetAdapter> EthernetAdapters() {
    std::vector<SEthernetAdapter> adapters;
    const InterfaceList list = ReadInterfaces();
    // The link-layer entries say which interfaces are Ethernet; they come before the addresses.
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype == ARPHRD_ETHER)
            adapters.push_back({entry->ifa_name, "0.0.0.0"});
    }
    for (SEthernetAdapter& adapter : adapters) {
        for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
            if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
                adapter.name == entry->ifa_name) {
                adapter.firstAddress = DottedAddress(entry->ifa_addr);
                break;
            }
        }
    }
    return adapters;
}

std::vector<uint32_t> LocalIPv4Addresses() {
    std::vector<uint32_t> addresses;
    const InterfaceList list = ReadInterfaces();
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        // Entries without an address are skipped, and s_addr keeps network byte order.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            addresses.push_back(
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
    return addresses;
}

} // namespace platform
