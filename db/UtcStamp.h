// The time stamp of a system message as the suite database keys it.
#pragma once

#include <cstdint>

// A UTC instant split the way arrivedMessages stores it.
struct SUtcStamp {
    int32_t date;        // YYYYMMDD
    int32_t hhmmss;      // time of day HHMMSS
    int32_t millisecond; // milliseconds within the second
};

// The current UTC time.
SUtcStamp CurrentUtcStamp();
