// How a flood of lines of one cause is kept out of a trace: in each period the first line of a
// cause is written at once, the others are counted and come out as one line, the latest with
// their count, when the period ends. Bookkeeping only: the owner locks and writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CCauseCounts {
  public:
    // True when line is the first of its cause in this period: write it. Otherwise it is
    // counted (and kept as the cause's latest).
    bool Admit(const std::string& cause, const std::string& line) {
        SCause& entry = m_causes[cause];
        if (!entry.written) {
            entry.written = true;
            return true;
        }
        ++entry.held;
        entry.latest = line;
        ++m_held;
        return false;
    }

    // True while some cause holds lines back.
    bool Holding() const { return m_held != 0; }

    // Ends the period: the lines to write, one per cause that held lines back. Such a line is
    // the first of the new period, so a lasting flood gives one line per period; a cause quiet
    // for a whole period is forgotten, and its next line is written at once.
    std::vector<std::string> EndPeriod() {
        std::vector<std::string> lines;
        for (auto it = m_causes.begin(); it != m_causes.end();) {
            SCause& entry = it->second;
            if (entry.held == 0) {
                it = m_causes.erase(it);
                continue;
            }
            lines.push_back(entry.latest + " (" + std::to_string(entry.held) +
                            " more like this since the last line)");
            entry.held = 0;
            entry.latest.clear();
            ++it;
        }
        m_held = 0;
        return lines;
    }

  private:
    struct SCause {
        bool written = false; // a line of this cause went out in this period
        uint64_t held = 0;    // lines counted instead of written
        std::string latest;   // the last of them
    };

    std::map<std::string, SCause> m_causes; // by cause
    uint64_t m_held = 0;                    // lines held back over all causes
};
