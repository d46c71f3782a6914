// Whether a logger took a command sentence: sent from a UDP socket connected to the command
// port on this host, where the ICMP port-unreachable that answers a datagram nobody is bound to
// comes back as ECONNREFUSED; and the status sentence 183 that follows, where the operator
// interface's port is free to listen on.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace daxctl {

enum class Delivery {
    Taken,       // a socket is bound to the port (nothing said otherwise)
    NobodyThere, // nothing is bound to the port
    Failed       // the system refused to send (errno tells why)
};

// What came of a sentence.
struct SDelivery {
    Delivery delivery = Delivery::Failed;
    int error = 0;         // errno of a failure
    std::string status;    // "ON" or "OFF" from the 183 that followed, empty when none came
    bool listened = false; // the status port was free, so a 183 could be seen
};

// Sends sentence to 127.0.0.1:port. With a status port, listens there first (when it is free)
// and waits at most statusWait for a 183 once the sentence was taken.
SDelivery Deliver(uint16_t port, const std::string& sentence, uint16_t statusPort,
                  std::chrono::milliseconds statusWait);

// The address 127.0.0.1:port.
sockaddr_in Loopback(uint16_t port);

// The state word of a status sentence ("$VTORM,183,ON\n\r" gives "ON"), empty for others.
std::string StatusWord(const std::string& datagram);

} // namespace daxctl
