// How a recording's copy speaks: the controller's trace lines, told as the controller tells its
// own, so that the lines and their order stay the system's whatever object writes the file.
#pragma once

#include <functional>
#include <string>

struct SFileTrace {
    // A "Data:" line; errors and warnings reach the journal too.
    std::function<void(const std::string& text)> data;
    // A "Data:" line for the trace alone.
    std::function<void(const std::string& text)> dataOnly;
    // A "Data:" line followed by detail (the system's reason), each line of it on its own.
    std::function<void(const std::string& detail, const std::string& text)> dataDetail;
    // A line for the journal alone.
    std::function<void(const std::string& text)> journal;
    // A new file begins: the lines held for the one before are told now.
    std::function<void()> newFile;
};
