// Points unixODBC at the suite's data-source files under VORM_ROOT.
#pragma once

namespace platform {

// Sets ODBCINI=$VORM_ROOT/etc/odbc.ini and ODBCSYSINI=$VORM_ROOT/etc when they are unset and
// the file exists, so that the data source "VORMDB" resolves with VORM_ROOT alone.
void ConfigureOdbcEnvironment();

} // namespace platform
