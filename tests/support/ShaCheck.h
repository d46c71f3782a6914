// sha256sum -c of checksum files as an operator runs it ashore.
#pragma once

#include "tests/support/Shell.h"

#include <string>

namespace testsupport {

// sha256sum -c of every given checksum file (names as the shell reads them, separated by
// blanks), run in dir: its exit status and what it said of each file.
inline SRun ShaCheckRun(const std::string& dir, const std::string& sidecars) {
    return Shell("cd '" + dir + "' && sha256sum -c " + sidecars);
}

// The same, its exit status alone.
inline int ShaCheck(const std::string& dir, const std::string& sidecars) {
    return ShaCheckRun(dir, sidecars).status;
}

} // namespace testsupport
