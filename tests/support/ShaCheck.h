// sha256sum -c of checksum files as an operator runs it ashore.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// sha256sum -c of every given checksum file (names, separated by blanks), run in dir; its exit
// status.
inline int ShaCheck(const std::string& dir, const std::string& sidecars) {
    return std::system(
        ("cd '" + dir + "' && sha256sum --quiet -c " + sidecars + " >/dev/null 2>&1").c_str());
}

} // namespace testsupport
