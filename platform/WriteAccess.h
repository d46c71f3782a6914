// Why the logger cannot write where it was told to, as an administrator is to read it.
#pragma once

#include <string>

namespace platform {

// Empty when this process may create files in the directory (or create the directory);
// otherwise the directory or its nearest existing parent, the system's reason and, under
// systemd, what mends it (WriteAdvice).
std::string WriteProblem(const std::string& nativeDirectory);

// What mends a directory the service cannot write, err being the reason: one still to be made is
// made for the service's user and group (never a parent handed to them) and named in a drop-in;
// one the sandbox keeps read-only is named in a drop-in; one the user may not write is given to
// the user. Empty for other reasons.
std::string WriteAdvice(const std::string& directory, bool exists, int err, const std::string& user,
                        const std::string& group);

// True when the path lies in a directory that systemd made private to this service
// (PrivateTmp=): what is written there is seen by no other process and goes at its restart.
bool InServicePrivateDirectory(const std::string& nativePath);

} // namespace platform
