#include "tools/SequenceRuns.h"

#include <algorithm>
#include <iterator>

namespace feed {

bool CSequenceRuns::Add(uint32_t number) {
    // The run starting after number, and the one before it that may hold or precede it.
    auto next = m_runs.upper_bound(number);
    if (next != m_runs.begin()) {
        auto run = std::prev(next);
        if (number <= run->second)
            return false;
        if (uint64_t(run->second) + 1 == number) {
            run->second = number;
            // The gap closed: the following run joins this one.
            if (next != m_runs.end() && uint64_t(number) + 1 == next->first) {
                run->second = next->second;
                m_runs.erase(next);
            }
            return true;
        }
    }
    if (next != m_runs.end() && uint64_t(number) + 1 == next->first) {
        const uint32_t last = next->second;
        m_runs.erase(next);
        m_runs.emplace(number, last);
        return true;
    }
    m_runs.emplace_hint(next, number, number);
    return true;
}

uint64_t CSequenceRuns::CountAbsent(uint64_t from, uint64_t to) const {
    if (to <= from)
        return 0;
    uint64_t present = 0;
    for (const auto& [first, last] : m_runs) {
        const uint64_t lo = std::max<uint64_t>(first, from);
        const uint64_t hi = std::min<uint64_t>(uint64_t(last) + 1, to);
        if (lo < hi)
            present += hi - lo;
    }
    return (to - from) - present;
}

} // namespace feed
