// The order in which recorded files were written, for a check that reads them one after another.
// An open finds its name taken and moves the earlier file aside to that name with the local time
// of the move, "_yymmddHHMMSS" ("0000000000" without a clock), and "_n" when that name is taken
// too, before ".dax": DAX_20240517_134509.dax becomes DAX_20240517_134509_240517154510.dax.
// Sorted by name, the moved-aside files come after the newer file that took their name (in the
// C locale, "." sorts before "_"), and "_10" before "_9"; the names are the suite's and stay.
#pragma once

#include <string>
#include <vector>

namespace feed {

// The files in the order given, except that each file's moved-aside files (given among them,
// in the same directory) come right before it, in the order they were moved: by their suffix,
// then by their number, the one without a number first. Moved-aside files whose file is not
// given keep that order among themselves, at the place of the first of them.
std::vector<std::string> InRecordingOrder(const std::vector<std::string>& paths);

} // namespace feed
