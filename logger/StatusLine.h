// The logger's state in one line, as the service manager shows it ("systemctl status").
#pragma once

#include <cstdint>
#include <string>

// What the line is made of; taken from the controller on any thread.
struct SStatusFigures {
    uint32_t state = 0;     // CDAXControl::State
    std::string file;       // native path of the open log file, empty when none
    uint64_t datagrams = 0; // datagrams written since the logger started
    uint64_t lost = 0;      // datagrams lost since the logger started, all causes
    int32_t dataPort = 0;   // UDP port of the datagrams
};

// "Logging to /var/lib/vorm/c/ormdata/common/dax/DAX20261212_101500.dax; 1,234,567 datagrams;
// lost 0", "Waiting for a start command", ...
std::string StatusLine(const SStatusFigures& figures);
