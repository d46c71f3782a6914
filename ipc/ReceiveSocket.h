// The set-up steps of a receiving UDP socket and the texts its failures are reported in.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <netinet/in.h>

#include <cstdint>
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

// Membership of the group on the first IPv4 address of every Ethernet adapter that has one;
// false with the failing step in failure.
bool JoinOnEthernetAdapters(boost::asio::ip::udp::socket& socket,
                            const boost::asio::ip::address_v4& group, std::string& failure);

// Asks for a large receive buffer; reported is the size
// the socket reports, text the line that tells an operator what was granted. False with the
// failing step in failure.
bool PrepareReceiveSocket(int fd, int& reported, std::string& text, std::string& failure);

} // namespace ipc
