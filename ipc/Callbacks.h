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

// A batch of datagrams received at once: datagram i is lengths[i] bytes in buffers[i]. With
// pooled true the buffers belong to the receiver's pool and the callback may keep any of them,
// setting its entry to null; the receiver gives the rest back once the callback returns. With
// pooled false the pool had no buffer free and the buffers are the receiver's own, reused.
using BatchCallback = std::function<void(unsigned char** buffers, const std::size_t* lengths,
                                         std::size_t count, bool pooled)>;

// A receive of a receiver with a batch callback took count datagrams off its socket: called on
// its thread right after the receive returns, before any of them is handed on, so that what the
// thread holds can be counted where a kill leaves it.
using TakenCallback = std::function<void(std::size_t count)>;

// A progress or error text, written verbatim as a Data trace line by the owner.
using TextCallback = std::function<void(const std::string& text)>;
