// Defaults and token readers shared by the controller's sources.
#pragma once

#include "tokens/GetToken.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace daxcontrol {

// Minutes between rotations when the token or command gives none.
constexpr int32_t kDefaultInterval = 30;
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
// String token, empty when absent.
inline std::string TokenStr(const char* name) {
    return TheTokenStore().getTokValueStr(name);
}

} // namespace daxcontrol
