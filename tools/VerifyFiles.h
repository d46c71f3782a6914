// daxctl verify's reading of recorded files: each file in pieces into the stream check and the
// checksum check, in bounded memory whatever its size, with progress on a terminal. Regular files
// only: a FIFO or a device may block or never end.
#pragma once

#include "tools/Checksum.h"
#include "tools/FeedFormat.h"

#include <string>
#include <vector>

namespace feed {

// Reads the files, in the order given, into verifier and sums; false, with the reason on
// standard error, when one cannot be read or is not a regular file.
bool ReadFiles(const std::vector<std::string>& paths, CVerifier& verifier,
               checksum::CFileSums& sums);

} // namespace feed
