// What a failed statement of the message-table connection reports.
#pragma once

#include <string>

// The four texts of a database error, written to standard error by the message table load.
struct SDBError {
    std::string message;   // driver message
    std::string statement; // statement text, empty when the login failed
    std::string sqlState;  // five-character SQLSTATE
    std::string variable;  // bound variable concerned, empty when none
};
