// The text rules of datagram log file names: token expansion, the forced extension, the
// directory part, the moved-aside names and the collapsed form of message 1450.

#include "logger/LogFileName.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The size check comes first, so the start position passed to compare cannot wrap below zero.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A calendar time within the ranges the C library yields, taken from the first bytes.
std::tm TimeFrom(const uint8_t* data, std::size_t size) {
    // Bytes missing from a short input stay zero. The year is at most 70 + 7999 = 8069 years past
    // 1900, and tm_sec may reach 60.
    uint8_t b[6] = {};
    for (std::size_t i = 0; i < 6 && i < size; ++i)
        b[i] = data[i];
    std::tm t{};
    t.tm_year = 70 + (b[0] | (b[1] << 8)) % 8000;
    t.tm_mon = b[2] % 12;
    t.tm_mday = 1 + b[3] % 31;
    t.tm_hour = b[4] % 24;
    t.tm_min = b[5] % 60;
    t.tm_sec = (b[0] ^ b[5]) % 61;
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::tm when = TimeFrom(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Everything before the first zero byte is the directory and everything after it is the
    // pattern. Without a zero byte, the whole input is the directory and the pattern is empty.
    const std::size_t cut = text.find('\0');
    const std::string directory = text.substr(0, cut);
    const std::string pattern = cut == std::string::npos ? "" : text.substr(cut + 1);

    const std::string joined = JoinLogPath(directory, pattern);
    const std::string expanded = ExpandFileName(joined, when);
    // After expansion, no time token may remain in the name.
    for (const char* token : {"_TOKY_", "_TOKM_", "_TOKD_", "_TOKH_", "_TOKN_", "_TOKS_"})
        if (expanded.find(token) != std::string::npos)
            std::abort();
    const std::string name = ForceDaxExtension(expanded);
    if (!EndsWith(name, ".dax"))
        std::abort();
    const std::string dir = DirectoryPart(name);
    if (name.compare(0, dir.size(), dir) != 0)
        std::abort();
    // A non-empty directory part must end in ':', '\' or '/'.
    if (!dir.empty() && std::string(":\\/").find(dir.back()) == std::string::npos)
        std::abort();

    // Odd sizes pass a time and even sizes pass null. Either way, the moved-aside name must keep
    // ".dax" and differ from the name.
    const std::string aside = MovedAsideName(name, (size & 1) ? &when : nullptr);
    if (!EndsWith(aside, ".dax") || aside == name)
        std::abort();
    if (!EndsWith(NumberedName(aside, 1 + static_cast<int>(size % 9999)), ".dax"))
        std::abort();

    // Runs the raw input, not the name, through collapsing; the result must hold no doubled
    // separator and be no longer than the input.
    const std::string collapsed = CollapseSeparatorRuns(text);
    if (collapsed.find("//") != std::string::npos || collapsed.find("\\\\") != std::string::npos ||
        collapsed.size() > text.size())
        std::abort();
    return 0;
}
