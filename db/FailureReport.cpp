#include "db/FailureReport.h"

#include <cctype>

namespace db {

uint64_t CFailureReport::Count(const std::string& kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t n = ++m_counts[kind];
    uint64_t mark = 1;
    while (mark < n && mark <= UINT64_MAX / 10)
        mark *= 10;
    return mark == n ? n : 0;
}

std::string FailureKind(const std::string& sqlState, const std::string& message,
                        const std::string& statement) {
    std::string kind = sqlState + "|" + message + "|";
    // The statement up to its values: an INSERT's values and a SELECT's numbers vary.
    for (char c : statement.substr(0, statement.find(" values")))
        if (!std::isdigit(static_cast<unsigned char>(c)))
            kind += c;
    return kind;
}

} // namespace db
