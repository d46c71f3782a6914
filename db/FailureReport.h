// Database failures for the journal: the first of each kind in full, then a count at each
// tenfold (10, 100, ...), so that a database that refuses every write is heard of without a
// line per message.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace db {

class CFailureReport {
  public:
    // Counts one failure of the kind; how many there were so far when this one is to be told
    // (the first, the tenth, the hundredth, ...), else 0.
    uint64_t Count(const std::string& kind);

  private:
    std::mutex m_mutex;                       // failures may come from any thread
    std::map<std::string, uint64_t> m_counts; // failures so far, by kind
};

// The kind of a failed statement: its diagnostic and its text without numbers (the same insert
// of other values is the same kind).
std::string FailureKind(const std::string& sqlState, const std::string& message,
                        const std::string& statement);

} // namespace db
