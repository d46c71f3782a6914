// The fixed directory of the suite's UDP channels on the local machine: a process's command input
// is its name followed by "_CMD", its data input its name followed by "_DATA".
#pragma once

#include <array>

struct SPortEntry {
    const char* name; // channel name, capital letters, digits and underscores
    int port;         // local UDP port
};

// The directory's rows in lookup order.
const std::array<SPortEntry, 17>& PortDirectory();

// Port of the channel whose name equals the text byte for byte; 0 when no row does.
int PortForName(const char* channelName);

// Command port of the operator interface, to which status sentences go.
int StatusPort();
