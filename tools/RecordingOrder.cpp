#include "tools/RecordingOrder.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <tuple>

namespace feed {

namespace {

// What a moved-aside name tells: the name it was moved from, the suffix, the number.
struct SMovedAside {
    std::string from;   // the path it was moved from (same directory)
    std::string suffix; // "_yymmddHHMMSS" or "0000000000"
    unsigned long n = 0; // 0 without a number
};

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads path as a moved-aside name; false when it is not one.
bool ReadMovedAside(const std::string& path, SMovedAside& out) {
    const std::size_t nameAt = path.find_last_of('/') + 1; // npos + 1 == 0
    const std::string ext = ".dax";
    if (path.size() < nameAt + ext.size() || path.compare(path.size() - 4, 4, ext) != 0)
        return false;
    std::string stem = path.substr(0, path.size() - 4);
    out.n = 0;
    // "_n" after the suffix: only where a suffix stands before it.
    const std::size_t lastBar = stem.rfind('_');
    if (lastBar != std::string::npos && lastBar > nameAt && AllDigits(stem.substr(lastBar + 1)) &&
        stem.size() - lastBar - 1 <= 4) {
        const std::string before = stem.substr(0, lastBar);
        const bool clocked = before.size() >= nameAt + 13 && before[before.size() - 13] == '_' &&
                             AllDigits(before.substr(before.size() - 12));
        const bool unclocked = before.size() >= nameAt + 10 &&
                               before.compare(before.size() - 10, 10, "0000000000") == 0;
        if (clocked || unclocked) {
            out.n = std::stoul(stem.substr(lastBar + 1));
            stem = before;
        }
    }
    if (stem.size() >= nameAt + 13 && stem[stem.size() - 13] == '_' &&
        AllDigits(stem.substr(stem.size() - 12))) {
        out.suffix = stem.substr(stem.size() - 13);
    } else if (stem.size() >= nameAt + 10 &&
               stem.compare(stem.size() - 10, 10, "0000000000") == 0) {
        out.suffix = stem.substr(stem.size() - 10);
    } else {
        return false;
    }
    out.from = stem.substr(0, stem.size() - out.suffix.size()) + ext;
    // A file's name is never empty: "_240517154510.dax" alone was not moved aside.
    return out.from.size() > nameAt + ext.size();
}

} // namespace

std::vector<std::string> InRecordingOrder(const std::vector<std::string>& paths) {
    // The moved-aside files of each name, in the order they were moved.
    std::map<std::string, std::vector<std::pair<SMovedAside, std::string>>> groups;
    std::vector<std::string> groupOf(paths.size()); // "" for a file that is no moved-aside one
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SMovedAside aside;
        if (ReadMovedAside(paths[i], aside)) {
            groupOf[i] = aside.from;
            groups[aside.from].emplace_back(aside, paths[i]);
        }
    }
    for (auto& [from, members] : groups)
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            return std::tie(a.first.suffix, a.first.n) < std::tie(b.first.suffix, b.first.n);
        });
    std::map<std::string, bool> given; // the files the groups were moved from, given
    for (const std::string& path : paths)
        if (groups.count(path))
            given[path] = true;
    std::vector<std::string> ordered;
    ordered.reserve(paths.size());
    std::map<std::string, bool> placed; // groups already put in
    auto placeGroup = [&](const std::string& from) {
        if (placed[from])
            return;
        placed[from] = true;
        for (const auto& member : groups[from])
            ordered.push_back(member.second);
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!groupOf[i].empty()) {
            // With its file given, a moved-aside file goes right before it; else the group
            // stays where its first member is.
            if (!given.count(groupOf[i]))
                placeGroup(groupOf[i]);
            continue;
        }
        if (groups.count(paths[i]))
            placeGroup(paths[i]);
        ordered.push_back(paths[i]);
    }
    return ordered;
}

} // namespace feed
