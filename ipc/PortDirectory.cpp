/*
 * Holds the channel table as a constant array. PortForName scans it row by row with strcmp, so the
 * first matching row wins, and a null or unknown name yields 0.
 */
#include "ipc/PortDirectory.h"

#include <cstring>

namespace {

constexpr std::array<SPortEntry, 17> kDirectory = {{
    {"CCU_CMD", 4001},
    {"CCU_DATA", 4011},
    {"CCU_CTRL", 4021},
    {"NAVLOGGER_DATA", 3021},
    {"NAVLOGGER_CMD", 5091},
    {"SVPLOGGER_DATA", 3031},
    {"SVPLOGGER_CMD", 5092},
    {"DAXLOGGER_DATA", 3041},
    {"DAXLOGGER_CMD", 5094},
    {"GNSSIF_DATA", 1111},
    {"GNSSIF_CMD", 5201},
    {"GYROIF_DATA", 1112},
    {"GYROIF_CMD", 5202},
    {"MOTIONIF_DATA", 1113},
    {"MOTIONIF_CMD", 5203},
    {"ECHOIF_DATA", 2101},
    {"ECHOIF_CMD", 5602},
}};

} // namespace

const std::array<SPortEntry, 17>& PortDirectory() {
    return kDirectory;
}

int PortForName(const char* channelName) {
    if (!channelName)
        return 0;
    for (const SPortEntry& entry : kDirectory)
        if (std::strcmp(entry.name, channelName) == 0)
            return entry.port;
    return 0;
}

// The status port is not a row of the table, so PortForName never returns it.
int StatusPort() {
    return 4002;
}
