// The order in which datagrams of two sockets are handed on: the kernel's receive times, since
// neither socket knows what waits on the other. Pure logic, for the receiving thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One step of a hand-over: a command or a datagram, by its index in the caller's lists.
struct SArrival {
    bool command;      // from the command list, else from the datagram list
    std::size_t index; // in that list
};

// Plans the hand-over of datagrams (in socket order, received at dataTimes) and of commands
// (received at commandTimes, taken off their socket before these datagrams were taken off
// theirs, so every datagram received before them is among these). Each command goes after every
// datagram received up to its time and before the rest; datagrams keep their socket order. Of
// the datagrams after the last command, only those received before holdFrom go: holdFrom is the
// time of the first command taken after them, before which datagrams may still be waiting on
// their socket. Returns how many datagrams the plan holds: the first ones of the list.
std::size_t PlanArrivalOrder(const int64_t* dataTimes, std::size_t dataCount,
                             const int64_t* commandTimes, std::size_t commandCount,
                             int64_t holdFrom, std::vector<SArrival>& plan);
