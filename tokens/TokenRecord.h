// One token of the token store as held in memory.
#pragma once

#include <cstdint>
#include <string>

#include <QString>

struct STokenRecord {
    QString description;      // description in language 3, empty when none
    int32_t kind = 0;         // 1 floating point, 2 integer, 3 text
    int32_t integerValue = 0; // valid for kind 2, else 0
    double floatValue = 0.0;  // valid for kind 1, else 0
    std::string textValue;    // valid for kind 3 (UTF-8), else empty
};
