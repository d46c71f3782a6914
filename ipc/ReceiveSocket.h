// The set-up steps of a receiving UDP socket and the texts its failures are reported in.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

namespace ipc {

// "step: system text", the form every failing socket step is reported in.
std::string StepError(const char* step, const boost::system::error_code& ec);
std::string StepErrno(const char* step, int err);

// "a.b.c.d:port" of a sender.
std::string SenderText(const sockaddr_in& sender);

// Reuse-address lets a second socket bind a port that another (a second logger) already holds
// with the same option, and the two then split the datagrams without a word. A bind without the
// option tells whether anybody holds the port.
bool PortHeldElsewhere(const boost::asio::ip::udp::socket::executor_type& executor, uint16_t port);

// The steps from an open socket to one bound to 0.0.0.0:portText, each said to text first:
// reuse-address, the receive times (before the bind, see EnableReceiveTimes), the port read
// (its low 16 bits), the bind. checkHeld: a port another socket holds fails as "bind: Address
// already in use" (see PortHeldElsewhere). A socket already bound to the port (one handed over)
// keeps its binding. False with the failing step in failure.
bool BindReceiveSocket(boost::asio::ip::udp::socket& socket, const std::string& portText,
                       bool checkHeld, const std::function<void(const std::string&)>& text,
                       std::string& failure);

// Joins group on every Ethernet adapter when it is a multicast address; any other address is
// accepted and not used (the socket stays on all addresses), none is nothing to do. False with
// the failing step in failure.
bool JoinGroup(boost::asio::ip::udp::socket& socket, const std::string& group,
               std::string& failure);

// Membership of the group on the first IPv4 address of every Ethernet adapter that has one;
// false with the failing step in failure.
bool JoinOnEthernetAdapters(boost::asio::ip::udp::socket& socket,
                            const boost::asio::ip::address_v4& group, std::string& failure);

// Asks for a large receive buffer; reported is the size
// the socket reports, text the line that tells an operator what was granted. False with the
// failing step in failure.
bool PrepareReceiveSocket(int fd, int& reported, std::string& text, std::string& failure);

} // namespace ipc
