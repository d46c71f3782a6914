// The mapping of the suite's Windows paths onto this machine. Texts keep their Windows form
// everywhere else; only a path handed to the operating system goes through NativePath.
#pragma once

#include <string>

namespace platform {

// $VORM_ROOT, or /var/lib/vorm when unset or empty; never ends in '/'.
std::string VormRoot();

// "\" becomes "/", a leading drive "X:" becomes "$VORM_ROOT/x", anything else stays.
std::string NativePath(const std::string& path);

// The suite data directory in the suite's own form: %ProgramData% (C:\ProgramData when unset)
// followed by "\Varnholt Maritime\vorm\".
std::string SuiteDataDirectory();

// Native path of the one scratch directory ($VORM_ROOT/c/temp/, with a trailing '/'),
// created (level by level) when missing.
std::string ScratchDirectory();

// The command that lays out a suite under root, as this installation has it: the packaged
// daxlogger-provision beside an installed logger, scripts/provision of the checkout a built
// logger comes from, else daxlogger-provision.
std::string ProvisionCommand(const std::string& root);

} // namespace platform
