/*
 * Reads the system clock once and splits it into the UTC date, time of day and millisecond that
 * arrivedMessages uses.
 */
#include "db/UtcStamp.h"

#include <chrono>
#include <ctime>

SUtcStamp CurrentUtcStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    SUtcStamp stamp{};
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    stamp.date = (utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday;
    stamp.hhmmss = utc.tm_hour * 10000 + utc.tm_min * 100 + utc.tm_sec;
    stamp.millisecond = static_cast<int32_t>(ms % 1000);
    return stamp;
}
