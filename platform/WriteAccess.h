// Why the logger cannot write where it was told to, as an administrator is to read it.
#pragma once

#include <string>

namespace platform {

// Empty when this process may create files in the directory (or create the directory);
// otherwise the directory or its nearest existing parent, the system's reason and, under
// systemd, what mends it: a drop-in with ReadWritePaths= for a directory the service's sandbox
// keeps read-only, the owner for a directory the service's user may not write.
std::string WriteProblem(const std::string& nativeDirectory);

// True when the path lies in a directory that systemd made private to this service
// (PrivateTmp=): what is written there is seen by no other process and goes at its restart.
bool InServicePrivateDirectory(const std::string& nativePath);

} // namespace platform
