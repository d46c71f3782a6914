#include "tokens/TokenRanges.h"

#include <climits>

namespace tokenrange {

namespace {

// A number of minutes or seconds past what a 32-bit delay in milliseconds holds is taken as the
// longest delay that does, as before: only values the logger cannot use at all are outside.
const SRange kRanges[] = {
    {"DAX_DATAPORT", 1, 65535, "a UDP port", ""},
    {"RUNT_PARAM_DAX_INTERVAL_TIME", 1, INT32_MAX, "minutes", ""},
    {"RUNT_PARAM_DAX_MAX_WAIT_TIME", 1, INT32_MAX, "seconds", ""},
    {"MAIN_W_LOGGING_STATUS_ON_OFF", 0, 1, "a switch", ""},
    {"RUNT_PARAM_DAX_EXPECTED_RATE", 0, INT32_MAX, "datagrams per second", "0: no rate monitor"},
    {"RUNT_PARAM_DAX_RATE_PERCENT", 1, 100, "percent", ""},
    {"RUNT_PARAM_DAX_SYNC_PERIOD", 0, INT32_MAX, "seconds", "0: no periodic sync"},
    {"RUNT_PARAM_DAX_QUEUE_LIMIT_MB", 1, INT32_MAX, "MiB", ""},
    {"RUNT_PARAM_DAX_ALIGN_TO_CLOCK", 0, 1, "a switch", ""},
    {"RUNT_PARAM_DAX_MIN_FREE_MB", 0, INT32_MAX, "MiB", "0: no watch"},
    {"RUNT_PARAM_DAX_CHECKSUM", 0, 1, "a switch", ""},
    {"RUNT_PARAM_DAX_RESUME", 0, 1, "a switch", ""},
};

} // namespace

const SRange* Find(const std::string& token) {
    for (const SRange& range : kRanges)
        if (token == range.token)
            return &range;
    return nullptr;
}

std::string Describe(const SRange& range) {
    if (range.least == 0 && range.most == 1)
        return "0 or 1";
    std::string text = range.unit;
    if (range.most == INT32_MAX)
        text += ", at least " + std::to_string(range.least);
    else
        text += " from " + std::to_string(range.least) + " to " + std::to_string(range.most);
    if (*range.note)
        text += std::string(" (") + range.note + ")";
    return text;
}

} // namespace tokenrange
