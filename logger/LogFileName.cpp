/*
 * Builds log file paths by text alone: joining a directory and a pattern, expanding time tokens,
 * forcing the .dax extension and deriving moved-aside and numbered names. Nothing here reads the
 * file system. Because the functions search from FileNameStart, a '.' or ".dax" in the directory
 * part is never cut or replaced, while DirectoryPart also splits at ':'.
 */
#include "logger/LogFileName.h"

#include <cstdio>

std::string JoinLogPath(const std::string& directory, const std::string& pattern) {
    return directory + "\\" + pattern;
}

std::string ExpandFileName(const std::string& path, const std::tm& utc) {
    struct Token {
        const char* text;
        int value;
        const char* format;
    };
    const Token tokens[] = {
        {"_TOKY_", utc.tm_year + 1900, "%04d"}, {"_TOKM_", utc.tm_mon + 1, "%02d"},
        {"_TOKD_", utc.tm_mday, "%02d"},        {"_TOKH_", utc.tm_hour, "%02d"},
        {"_TOKN_", utc.tm_min, "%02d"},         {"_TOKS_", utc.tm_sec, "%02d"},
    };
    std::string out = path;
    for (const Token& t : tokens) {
        char field[16];
        // Sixteen bytes hold any int these formats print. Each field then replaces one
        // six-character token, and the search starts again from the front. Example: tm_mon 0 gives
        // "01".
        std::snprintf(field, sizeof field, t.format, t.value);
        for (auto pos = out.find(t.text); pos != std::string::npos; pos = out.find(t.text))
            out.replace(pos, 6, field);
    }
    return out;
}

namespace {

// Where the file name of a path begins: after its last "\\" or "/".
std::size_t FileNameStart(const std::string& path) {
    const auto sep = path.find_last_of("\\/");
    return sep == std::string::npos ? 0 : sep + 1;
}

} // namespace

std::string ForceDaxExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    const bool cut = dot != std::string::npos && dot >= FileNameStart(path);
    return (cut ? path.substr(0, dot) : path) + ".dax";
}

std::string DirectoryPart(const std::string& path) {
    auto sep = path.find_last_of(":\\/");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string MovedAsideName(const std::string& path, const std::tm* local) {
    char suffix[32] = "0000000000";
    if (local)
        std::strftime(suffix, sizeof suffix, "_%y%m%d%H%M%S", local);
    std::string name = path;
    const auto pos = name.find(".dax", FileNameStart(name));
    if (pos != std::string::npos)
        name.replace(pos, pos + 4 < name.size() ? 5 : 4, suffix);
    return name + ".dax";
}

bool PatternLeavesDirectory(const std::string& pattern) {
    const std::string name = ForceDaxExtension(pattern);
    long depth = 0;
    std::size_t from = 0;
    // Each named part counts one level down and each ".." one up, and the last part is taken too.
    // Example: a/../../b reaches -1 at its second "..".
    while (from <= name.size()) {
        std::size_t end = name.find_first_of("\\/", from);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(from, end - from);
        if (part == "..") {
            if (--depth < 0)
                return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        from = end + 1;
    }
    return false;
}

std::string NumberedName(const std::string& movedAsideName, int n) {
    std::string base = movedAsideName;
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".dax") == 0)
        base.resize(base.size() - 4);
    return base + "_" + std::to_string(n) + ".dax";
}

std::string CollapseSeparatorRuns(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if ((c == '/' || c == '\\') && !out.empty() && out.back() == c)
            continue;
        out += c;
    }
    return out;
}
