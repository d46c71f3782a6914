/*
 * Sets unixODBC's ODBCINI and ODBCSYSINI from VormRoot when that odbc.ini exists.
 */
#include "platform/OdbcEnvironment.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <cstdlib>

namespace platform {

void ConfigureOdbcEnvironment() {
    std::string etc = VormRoot() + "/etc";
    std::string ini = etc + "/odbc.ini";
    // A preset ODBCINI wins, and ODBCSYSINI is then left as the caller set it too.
    if (std::getenv("ODBCINI") || !Exists(ini))
        return;
    ::setenv("ODBCINI", ini.c_str(), 1);
    if (!std::getenv("ODBCSYSINI"))
        ::setenv("ODBCSYSINI", etc.c_str(), 1);
}

} // namespace platform
