// What the UDP receivers hand on: every datagram to one callback, their progress and error texts
// to another.
#pragma once

#include "platform/DatagramSocket.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>

// One receive buffer: room for the largest UDP datagram.
using ReceiveBuffer = platform::DatagramBuffer;

// A datagram: the receive buffer by reference and the count of valid bytes at its start. The
// buffer is reused once the callback returns; whoever keeps the bytes copies them.
using DatagramCallback = std::function<void(const ReceiveBuffer& buffer, std::size_t count)>;

// A progress or error text, written verbatim as a Data trace line by the owner.
using TextCallback = std::function<void(const std::string& text)>;
