/*
 * Checks loopback, then the cached interface list, re-reading the list for an unknown sender at
 * most once a second.
 */
#include "ipc/LocalSenders.h"

#include "platform/Interfaces.h"

#include <algorithm>
#include <arpa/inet.h>

bool CLocalSenders::IsLocal(uint32_t address) {
    // After ntohl the first octet is the top byte: 127.x.y.z gives 127.
    if ((ntohl(address) >> 24) == 127)
        return true;
    auto known = [&] {
        return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
    };
    if (known())
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (m_hasRead && now - m_readAt < std::chrono::seconds(1))
        return false;
    m_addresses = platform::LocalIPv4Addresses();
    m_readAt = now;
    m_hasRead = true;
    return known();
}
