// One line of progress on standard error (done, rate, time left), as pv or rsync show it; only
// when standard error is a terminal, so that logs and pipes get nothing extra.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace progress {

// What is counted: bytes (shown in KiB, MiB, GiB) or items named by a word ("datagrams").
struct SUnit {
    bool bytes = false; // bytes, else items
    const char* items;  // the items' plural, when not bytes
};

// "12.3 MiB", "900 B"
std::string ByteSize(double bytes);
// The line without its carriage return, e.g. "verify: 1.2 GiB of 4.0 GiB (30%), 310 MiB/s,
// 0:09 left"; the time left is left out until a rate is known, and the total when it is 0 (not
// known) or below done.
std::string FormatLine(const char* label, const SUnit& unit, uint64_t done, uint64_t total,
                       double elapsedSeconds);

class CProgress {
  public:
    // Shows nothing unless standard error is a terminal.
    CProgress(const char* label, SUnit unit, uint64_t total);
    // Ends the line when one was shown.
    ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    // Cheap enough to call for every item: redraws at most five times a second.
    void Update(uint64_t done);
    // The final figures and the line end.
    void Finish();

  private:
    void Draw(uint64_t done);

    const char* m_label;                              // "verify", "feed"
    SUnit m_unit;                                     // what done and total count
    uint64_t m_total;                                 // 0 when unknown
    bool m_shown;                                     // standard error is a terminal
    bool m_drawn = false;                             // a line is on the terminal
    bool m_finished = false;                          // Finish has ended the line
    uint64_t m_done = 0;                              // last count given
    std::chrono::steady_clock::time_point m_start;    // for the rate
    std::chrono::steady_clock::time_point m_nextDraw; // earliest next redraw
};

} // namespace progress
