// The sequence numbers a verifier has seen, as runs of consecutive numbers: memory follows the
// runs (one per gap or stray number), never the size of the numbers themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace feed {

class CSequenceRuns {
  public:
    // Adds a number; false when it was there already.
    bool Add(uint32_t number);
    // Numbers of [from, to) not seen.
    uint64_t CountAbsent(uint64_t from, uint64_t to) const;
    // Runs held, for the memory bound.
    std::size_t Runs() const { return m_runs.size(); }

  private:
    std::map<uint32_t, uint32_t> m_runs; // first number -> last number (inclusive), disjoint
};

} // namespace feed
