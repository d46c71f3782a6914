/*
 * Builds the status line from a figures snapshot: each controller state picks its text, and only
 * the states waiting for datagrams or logging append the grouped datagram and loss counts.
 */
#include "logger/StatusLine.h"

#include "ipc/TextFields.h"
#include "logger/DAXControl.h"

using ipc::GroupThousands;

std::string StatusLine(const SStatusFigures& f) {
    const std::string counts =
        "; " + GroupThousands(f.datagrams) + " datagrams; lost " + GroupThousands(f.lost);
    switch (f.state) {
    case CDAXControl::WAIT_LOGGING:
        return "Waiting for a start command";
    case CDAXControl::PREP_LOGGING:
        return "Waiting for DAX datagrams on UDP port " + std::to_string(f.dataPort) + counts;
    case CDAXControl::ACTIVE_LOGGING:
        // An empty file name gives plain "Logging" before the counts.
        return (f.file.empty() ? std::string("Logging") : "Logging to " + f.file) + counts;
    case CDAXControl::DBERROR:
        return "Logging parameters could not be read";
    default:
        return "Reading the logging parameters";
    }
}
