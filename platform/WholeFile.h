// A small file replaced whole or not at all, and durable once written: the checksum files and
// the logger's note of its open file.
#pragma once

#include <string>

namespace platform {

// Writes text under target's name through a hidden temporary beside it ("." name ".tmp"): write,
// fsync, rename, fsync of the directory. replace: over whatever file holds the name; otherwise
// EEXIST when it is taken. 0 or the errno of the failing step (no temporary is left behind).
int WriteFileWhole(const std::string& target, const std::string& text, bool replace);

} // namespace platform
