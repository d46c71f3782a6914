// Defaults and token readers shared by the controller's sources.
#pragma once

#include "tokens/GetToken.h"
#include "tokens/TokenRanges.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace daxcontrol {

// Minutes between rotations when the token or command gives none.
constexpr int32_t kDefaultInterval = 30;
constexpr int32_t kDefaultDataPort = 3041;
constexpr int32_t kDefaultMaxWait = 20;
constexpr int32_t kDefaultRatePercent = 80;
constexpr int32_t kDefaultQueueLimitMiB = 256;
// What the receive buffers may hold at once: the datagrams of a receive round or two per
// reader, copied into the queue's ring as soon as they are received.
constexpr uint64_t kReceiveBufferBytes = uint64_t{4} << 20;
// The address space they reserve, at most (two pages of them per 64 KiB buffer, and spares).
constexpr std::size_t kReceiveBufferSpace = std::size_t{64} << 20;
constexpr int32_t kDefaultMinFreeMiB = 1024;

// What the logger uses for an integer token that is absent or outside its range
// (tokens/TokenRanges.h).
struct STokenDefault {
    const char* token;
    int32_t value;
};
constexpr STokenDefault kTokenDefaults[] = {
    {"DAX_DATAPORT", kDefaultDataPort},
    {"RUNT_PARAM_DAX_INTERVAL_TIME", kDefaultInterval},
    {"RUNT_PARAM_DAX_MAX_WAIT_TIME", kDefaultMaxWait},
    {"RUNT_PARAM_DAX_EXPECTED_RATE", 0},
    {"RUNT_PARAM_DAX_RATE_PERCENT", kDefaultRatePercent},
    {"RUNT_PARAM_DAX_SYNC_PERIOD", 1},
    {"RUNT_PARAM_DAX_QUEUE_LIMIT_MB", kDefaultQueueLimitMiB},
    {"RUNT_PARAM_DAX_ALIGN_TO_CLOCK", 0},
    {"RUNT_PARAM_DAX_MIN_FREE_MB", kDefaultMinFreeMiB},
    {"RUNT_PARAM_DAX_CHECKSUM", 1},
    {"RUNT_PARAM_DAX_RESUME", 1},
};

// The log file is checked for removal after this many datagrams at most, else at the end of the
// batch: each check is a system call, and the datagrams written since the last one are kept to
// be written again into a new file.
constexpr std::size_t kRemovalCheckRecords = 64;

// A positive number of seconds in milliseconds, clamped to what a signed 32-bit delay holds.
inline int32_t SecondsToMs(int32_t seconds) {
    return seconds > INT32_MAX / 1000 ? INT32_MAX / 1000 * 1000 : seconds * 1000;
}

// Integer token, 0 when absent.
inline int32_t TokenInt(const char* name) {
    return TheTokenStore().getTokValueInt(name);
}
// Integer token within its range; the fallback when it is absent or outside.
inline int32_t RangedToken(const char* name, int32_t fallback) {
    const int32_t value = TheTokenStore().getTokValueInt(name, fallback);
    const tokenrange::SRange* range = tokenrange::Find(name);
    return range && !tokenrange::Holds(*range, value) ? fallback : value;
}
// The same with the token's default from kTokenDefaults.
inline int32_t RangedToken(const char* name) {
    for (const STokenDefault& d : kTokenDefaults)
        if (std::string(name) == d.token)
            return RangedToken(name, d.value);
    return TokenInt(name);
}
// String token, empty when absent.
inline std::string TokenStr(const char* name) {
    return TheTokenStore().getTokValueStr(name);
}

} // namespace daxcontrol
