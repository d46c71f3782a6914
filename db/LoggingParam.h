// A suite user's logging settings (table daduvavu_param).
#pragma once

#include <cstdint>

// Result of CDBoperations::getLoggingParameters; each field from the column of its name.
struct SLoggingParam {
    uint32_t logging_enabled;             // logging switch may be used
    uint32_t logging_selected;            // logging starts by itself
    uint32_t dir_value_enabled;           // directory may be edited
    char dir_value[300];                  // log directory
    char file_value[300];                 // file-name pattern
    uint32_t browse_enabled;              // directory browser may be used
    uint32_t browse_selected;             // directory browser chosen
    uint32_t line_interval_value_enabled; // interval may be edited
    char line_interval_value[10];         // new-file interval in minutes, as text
    uint32_t apply_enabled;               // apply button may be used
    uint32_t apply_selected;              // apply button chosen
};
