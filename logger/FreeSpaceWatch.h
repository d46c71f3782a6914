// Free-space watch of the file system that holds the log files: below a floor it warns, with an
// estimate of the hours left at the rate the logger writes, at most once per repeat period; when
// the space rises above the floor again after a warning it says so once. It never deletes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Hours until freeBytes are used up when writtenBytes took seconds; negative when nothing was
// written (no estimate).
double HoursUntilFull(uint64_t freeBytes, uint64_t writtenBytes, double seconds);

// "about H h at the present rate" (minutes below an hour, seconds below a minute), or the
// words for no estimate (hours negative).
std::string EstimateClause(double hours);

class CFreeSpaceWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // What a check asks the controller to report.
    enum class EReport { None, Low, Recovered };

    // A warning is repeated at most this often while the space stays low.
    static constexpr std::chrono::minutes kRepeatPeriod{10};

    // floorMiB 0 or below switches the watch off; the state of an earlier warning is kept.
    void SetFloorMiB(int32_t floorMiB) { m_floorMiB = floorMiB > 0 ? floorMiB : 0; }
    int32_t FloorMiB() const { return m_floorMiB; }
    bool Enabled() const { return m_floorMiB > 0; }

    // The next rate is measured from now and the bytes written so far (logging starts).
    void Restart(Clock::time_point now, uint64_t writtenTotal);

    // One check with the free bytes and the bytes written so far. Low: a warning is due (first
    // one, or the repeat period has passed since the last); Recovered: the space is back above
    // the floor after a warning.
    EReport Check(Clock::time_point now, uint64_t freeBytes, uint64_t writtenTotal);

    // Of the last check: free space in whole MiB and the estimate (negative: none).
    uint64_t FreeMiB() const { return m_freeMiB; }
    double Hours() const { return m_hours; }

  private:
    int32_t m_floorMiB = 0;          // below this the space is low; 0: watch off
    bool m_started = false;          // a rate measurement has a start
    Clock::time_point m_since;       // start of the present rate measurement
    uint64_t m_writtenSince = 0;     // bytes written up to m_since
    bool m_warned = false;           // a warning was given since the space was last above
    bool m_everWarned = false;       // m_lastWarning is valid
    Clock::time_point m_lastWarning; // when the last warning was given
    uint64_t m_freeMiB = 0;          // free MiB at the last check
    double m_hours = -1;             // estimate at the last check
};
