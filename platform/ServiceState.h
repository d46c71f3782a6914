// What the service manager says of a unit: with the logger's ports held by socket units, a
// sentence sent while no logger runs is taken by the kernel and waits for the next start, so
// whether a logger took it is asked of systemd.
#pragma once

#include <string>

namespace platform {

// The unit's ActiveState ("active", "inactive", "failed", "activating", ...); empty when it is
// not known: no system bus, no service manager, or no such unit.
std::string UnitActiveState(const std::string& unit);

} // namespace platform
