// Defaults and token readers shared by the controller's sources.
#pragma once

#include "tokens/GetToken.h"

#include <cstdint>
#include <string>

namespace daxcontrol {

// Minutes between rotations when the token or command gives none.
constexpr int32_t kDefaultInterval = 30;

// Integer token, 0 when absent.
inline int32_t TokenInt(const char* name) {
    return TheTokenStore().getTokValueInt(name);
}
// String token, empty when absent.
inline std::string TokenStr(const char* name) {
    return TheTokenStore().getTokValueStr(name);
}

} // namespace daxcontrol
