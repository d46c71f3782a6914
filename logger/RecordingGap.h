// How long nothing was recorded across an interruption of a recording (a kill, a crash loop,
// systemctl stop and start, a reboot): from the last datagram the run before wrote to the first
// this run writes into the recording it resumed. Told once per resume, in the journal and the
// metrics, so that an office sees every gap however the datagrams in between fared.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CRecordingGap {
  public:
    // The interrupted recording's last write, in Unix milliseconds (0: unknown). Job thread.
    void Interrupted(int64_t lastWrittenMs) { m_lastWrittenMs = lastWrittenMs; }
    // The recording is resumed: the next datagram written into it ends the gap. Job thread.
    void Resumed() {
        m_pending = true;
        m_resumeStarted = false;
    }
    // A start job ran (job thread): the first after Resumed is the resumed recording's own (its
    // start is posted ahead of any command); a later one begins another recording, and so does
    // Ended: the first datagram written then ends no gap of the interrupted one.
    void Started() {
        m_pending = m_pending && !m_resumeStarted;
        m_resumeStarted = true;
    }
    // The resumed recording ended (a stop, a reset, its start refused) before a datagram of it
    // was written: no gap is told. Job thread.
    void Ended() { m_pending = false; }
    // For every datagram written (job thread): true once, at the first after Resumed, with the
    // journal's line in line.
    bool Written(int64_t nowMs, std::string& line) {
        return m_pending && End(nowMs, line);
    }
    // The gap told, in seconds; 0 before one was (any thread).
    double Seconds() const { return m_gapMs.load(std::memory_order_relaxed) / 1000.0; }
    // Unix time of the write that ended it; 0 before one was (any thread).
    double EndTime() const { return m_endMs.load(std::memory_order_relaxed) / 1000.0; }

  private:
    bool End(int64_t nowMs, std::string& line);
    int64_t m_lastWrittenMs = 0;       // the interrupted recording's last write, 0: unknown
    bool m_pending = false;            // resumed, and nothing written into it since
    bool m_resumeStarted = false;      // the resumed recording's start job ran
    std::atomic<int64_t> m_gapMs{0};   // the gap told
    std::atomic<int64_t> m_endMs{0};   // when it ended
};

// The journal's line for a gap from fromMs (0: unknown) to toMs, both Unix milliseconds.
std::string RecordingGapLine(int64_t fromMs, int64_t toMs);
