// One typed token value as read from the suite database.
#pragma once

#include <cstdint>

// Result of CDBoperations::getTokenValue; only the field of the kind is filled.
struct STokenValue {
    int32_t kind;        // 1 floating point, 2 integer, 3 text
    double floatValue;   // kind 1
    int32_t intValue;    // kind 2
    char textValue[300]; // kind 3, terminated
};
