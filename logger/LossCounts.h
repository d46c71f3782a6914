// What the logger counts as lost, and what arrived behind sentence 24 and was never handled.
#pragma once

#include <cstdint>

// Datagrams lost so far, by cause.
struct SLossCounts {
    uint64_t kernel = 0; // dropped by the kernel: socket buffer full
    uint64_t queue = 0;  // refused by the queue (full) where they would have been logged
    uint64_t write = 0;  // not written: write error or no file open
};

// What arrived behind sentence 24 and was never handled: counted at shutdown.
struct SBehindEnd {
    uint64_t datagrams = 0; // queued or refused for want of room
    uint64_t commands = 0;  // command sentences
};
