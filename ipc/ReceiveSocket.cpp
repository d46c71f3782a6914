/*
 * Prepares UDP receive sockets one step at a time. Each function reports progress through a text
 * callback or output text, and on failure stores a "step: system message" text and returns false.
 * Binding turns on receive times, accepts a socket already bound to the asked port as handed over,
 * and can refuse a port that another socket holds. Multicast groups are joined on the first
 * address of each Ethernet adapter. PrepareReceiveSocket forces a large receive buffer and warns
 * when less is granted.
 */
#include "ipc/ReceiveSocket.h"

#include "ipc/TextFields.h"
#include "platform/DatagramSocket.h"
#include "platform/Interfaces.h"

#include <boost/asio/ip/multicast.hpp>

#include <arpa/inet.h>

namespace ipc {

namespace {

using boost::asio::ip::udp;
using boost::system::error_code;

// Asked for the socket's receive buffer, so that bursts wait while the receiver is busy.
constexpr int kReceiveBufferAsked = 32000000;

} // namespace

// Joins the step name and the error's message text, e.g. "bind: " followed by the system's text
// for address in use.
std::string StepError(const char* step, const error_code& ec) {
    return std::string(step) + ": " + ec.message();
}

// Wraps an errno value as a system-category error code, so its text reads like that of the
// Boost-reported steps.
std::string StepErrno(const char* step, int err) {
    return StepError(step, error_code(err, boost::system::system_category()));
}

std::string SenderText(const sockaddr_in& sender) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(sender.sin_port));
}

// Probes by binding a fresh socket that has no reuse_address set. Only an address_in_use failure
// counts as held, so a failed open or any other bind error reports the port as free. Port 0 is
// never held. The probe is closed when it leaves scope.
bool PortHeldElsewhere(const udp::socket::executor_type& executor, uint16_t port) {
    if (port == 0)
        return false;
    udp::socket probe(executor);
    error_code ec;
    probe.open(udp::v4(), ec);
    if (!ec)
        probe.bind(udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
    return ec == boost::asio::error::address_in_use;
}

bool BindReceiveSocket(udp::socket& socket, const std::string& portText, bool checkHeld,
                       const std::function<void(const std::string&)>& text,
                       std::string& failure) {
    error_code ec;
    text("Set reuse_address to true");
    socket.set_option(udp::socket::reuse_address(true), ec);
    if (ec) {
        failure = StepError("set_option", ec);
        return false;
    }
    if (int err = platform::EnableReceiveTimes(socket.native_handle())) {
        failure = StepErrno("set_option", err);
        return false;
    }
    text("Bind to input port " + portText);
    int32_t number = 0;
    if (!ReadInt32(portText, number, &failure))
        return false;
    // 65537 becomes port 1.
    const auto port = static_cast<uint16_t>(number); // the low 16 bits
    const udp::endpoint local = socket.local_endpoint(ec);
    // A socket taken over while already bound to the asked port is not bound again. Port 0 never
    // counts as bound there, since binding to it asks the system for any port.
    const bool handedOver = !ec && port != 0 && local.port() == port; // bound there already
    ec.clear();
    if (!handedOver && checkHeld && PortHeldElsewhere(socket.get_executor(), port))
        ec = boost::asio::error::address_in_use;
    else if (!handedOver)
        socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), port), ec);
    if (ec) {
        failure = StepError("bind", ec);
        return false;
    }
    text("Bound to input port");
    return true;
}

bool JoinGroup(udp::socket& socket, const std::string& group, std::string& failure) {
    if (group.empty())
        return true;
    error_code ec;
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(group, ec);
    if (ec) {
        failure = StepError("make_address_v4", ec);
        return false;
    }
    // A valid address that is not multicast is accepted without joining anything.
    return !address.is_multicast() || JoinOnEthernetAdapters(socket, address, failure);
}

bool JoinOnEthernetAdapters(udp::socket& socket, const boost::asio::ip::address_v4& group,
                            std::string& failure) {
    for (const platform::SEthernetAdapter& adapter : platform::EthernetAdapters()) {
        if (adapter.firstAddress == "0.0.0.0")
            continue;
        error_code ec;
        const boost::asio::ip::address_v4 interface =
            boost::asio::ip::make_address_v4(adapter.firstAddress, ec);
        if (!ec)
            socket.set_option(boost::asio::ip::multicast::join_group(group, interface), ec);
        // The first adapter that fails ends the loop; groups already joined on earlier adapters
        // stay joined.
        if (ec) {
            failure = StepError("set_option", ec);
            return false;
        }
    }
    return true;
}

// Linux caps SO_RCVBUF at net.core.rmem_max, far below what is asked; SO_RCVBUFFORCE passes the
// cap where the process may.
bool PrepareReceiveSocket(int fd, int& reported, std::string& text, std::string& failure) {
    if (int err = platform::ForceReceiveBuffer(fd, kReceiveBufferAsked)) {
        failure = StepErrno("set_option", err);
        return false;
    }
    reported = platform::ReceiveBufferReported(fd);
    // Asking 32000000 and reading back 64000000 gives granted 32000000 and no warning; a report of
    // 425984 gives 212992 and the warning.
    const int granted = reported / 2; // Linux reports twice the size it set
    if (granted < kReceiveBufferAsked)
        text = "\n\tWARNING: Receive buffer is " + std::to_string(granted) + " bytes, below the " +
               std::to_string(kReceiveBufferAsked) +
               " bytes asked: bursts of datagrams may be dropped (raise net.core.rmem_max)";
    else
        text = "Receive buffer is " + std::to_string(granted) + " bytes";
    return true;
}

} // namespace ipc
