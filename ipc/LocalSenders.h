// Tells whether a datagram's sender is on this machine: command sentences may steer the logger
// only from local processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

class CLocalSenders {
  public:
    // True for 127.0.0.0/8 and for any IPv4 address of this machine's interfaces (network byte
    // order). Not thread-safe: the owning receiver calls it under its lock.
    bool IsLocal(uint32_t address);

  private:
    // The interface addresses change (DHCP, a cable plugged in): an unknown sender re-reads them,
    // at most once per second so that a flood of foreign datagrams costs little.
    std::vector<uint32_t> m_addresses;                // last list read
    std::chrono::steady_clock::time_point m_readAt{}; // when it was read
    bool m_hasRead = false;                           // the list was read at least once
};
