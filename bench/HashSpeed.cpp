/*
 * Reads SHA instruction support from /proc/cpuinfo, and measures SHA-256 throughput by running
 * openssl speed pinned by taskset to one core and parsing its machine-readable output. Both
 * functions return a neutral value, "" or -1, when their source gives nothing.
 */
#include "bench/HashSpeed.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

std::string ShaInstructionFlag() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Only the "flags" (x86) or "Features" (ARM) lines count; rfind(prefix, 0) == 0 is a
        // prefix test.
        if (line.rfind("flags", 0) != 0 && line.rfind("Features", 0) != 0)
            continue;
        // With no colon, find gives npos, and npos + 1 wraps to 0, so the whole line is read.
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string word;
        while (words >> word)
            if (word == "sha_ni" || word == "sha2")
                return word;
        return ""; // the first processor speaks for all
    }
    return "";
}

double OpensslSha256BytesPerSecond(std::size_t size, int cpu) {
    const std::string command = "taskset -c " + std::to_string(cpu) +
                                " openssl speed -evp sha256 -mr -seconds 1 -bytes " +
                                std::to_string(size) + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    // The machine-readable result: "+F:<n>:sha256:<bytes per second>".
    double rate = -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string line(buffer);
        // For a line such as "+F:1:sha256:812345678.00", the number after the last colon is
        // parsed. A later +F line overwrites an earlier one.
        if (line.rfind("+F:", 0) == 0) {
            const std::size_t colon = line.rfind(':');
            rate = std::strtod(line.c_str() + colon + 1, nullptr);
        }
    }
    ::pclose(pipe);
    // A zero or unparsable rate becomes -1.
    return rate > 0 ? rate : -1;
}

} // namespace bench
