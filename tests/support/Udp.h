// Plain UDP on 127.0.0.1 for the process-level tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Sends the bytes as one datagram to 127.0.0.1:port; true when the system took it.
bool SendUdp(uint16_t port, const std::string& bytes);

// A bound socket on 127.0.0.1 that collects datagrams (for the status port 4002).
class UdpListener {
  public:
    explicit UdpListener(uint16_t port); // port 0: the system chooses
    ~UdpListener();
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    bool Ok() const { return m_fd >= 0; }
    uint16_t Port() const { return m_port; }
    // Next datagram within the timeout; false when none came.
    bool Receive(std::string* bytes, std::chrono::milliseconds timeout);
    // Every datagram that arrives within the window.
    std::vector<std::string> Collect(std::chrono::milliseconds window);

  private:
    int m_fd = -1;       // the socket
    uint16_t m_port = 0; // bound port
};

// A UDP socket of IPv4 bound to 0.0.0.0:port, as the service manager keeps one (with a
// receive buffer of receiveBytes when not 0); -1 when the port cannot be bound.
int WildcardUdpSocket(uint16_t port, int receiveBytes = 0);
// The same bound to one address ("127.0.0.1"), as a socket unit may bind one.
int BoundUdpSocket(const char* address, uint16_t port, int receiveBytes = 0);

// A UDP port on 127.0.0.1 that is free right now.
uint16_t FreeUdpPort();

// True when some socket of this machine is bound to the UDP port (read from /proc/net/udp,
// without binding: a probe bind could take the port from the process that is about to).
bool UdpPortBound(uint16_t port);

// A "#DAX" datagram of the given size (at least 12): its length in bytes 0 to 3, the tag,
// the sequence number in bytes 8 to 11, then a pattern derived from the sequence.
std::string DaxDatagram(uint32_t sequence, std::size_t size);

} // namespace testsupport
