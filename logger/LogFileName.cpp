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
        std::snprintf(field, sizeof field, t.format, t.value);
        for (auto pos = out.find(t.text); pos != std::string::npos; pos = out.find(t.text))
            out.replace(pos, 6, field);
    }
    return out;
}

std::string ForceDaxExtension(const std::string& path) {
    auto dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ".dax";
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
    auto pos = name.find(".dax");
    if (pos != std::string::npos)
        name.replace(pos, pos + 4 < name.size() ? 5 : 4, suffix);
    return name + ".dax";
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
