// Rotation on the clock (RUNT_PARAM_DAX_ALIGN_TO_CLOCK): the boundaries a recording's files end
// and begin at, held by the datagrams' receive times whatever the load. The job thread's jobs
// decide what happens at a boundary; this keeps the boundaries and the clocks they are read from.
#pragma once

#include "logger/RotationClock.h"

#include <cstdint>
#include <functional>

class CClockRotation {
  public:
    // Rotation goes on the clock (true) or by the interval from each file's start.
    void SetAligned(bool aligned) { m_aligned = aligned; }
    bool Aligned() const { return m_aligned; }
    // The UTC clock (milliseconds since the epoch) boundaries and new files' names read.
    void SetWallClock(int64_t (*clockMs)()) { m_wallClockMs = clockMs; }
    int64_t NowMs() const { return m_wallClockMs(); }
    // Replaces the data receiver's receive time up to which it has handed every datagram on.
    void SetHandedOnClock(int64_t (*clockMs)()) { m_handedOnMs = clockMs; }

    // The rotation timer starts (expired: it has just fired); on the clock, the delay to the
    // boundary it runs to, which the next file may then not begin before. 0 when not aligned.
    int32_t RestartTimer(int32_t minutes, bool expired);
    // When a new file begins (UTC ms) whose first datagram was received at receivedAtNs (0:
    // unknown): now, or on the clock its receive time; the boundary just reached when it reads
    // a moment before it.
    int64_t NewFileStartMs(int64_t receivedAtNs) const;
    // A file began at startMs: on the clock it ends at the next boundary.
    void FileOpened(int64_t startMs, int32_t minutes);
    // On the clock: a datagram received at receivedAtNs is at or after the open file's boundary.
    bool Passed(int64_t receivedAtNs) const;
    // The open file has no boundary (opened before rotation went on the clock).
    bool Unbounded() const { return m_fileEndsMs == 0; }
    // The receiver has handed on everything received before the boundary (receiverMs: how far
    // it has); the boundary's mark is put from here.
    bool Settled(const std::function<int64_t()>& receiverMs) const;
    // The mark of the open file's boundary goes into the queue.
    void Marked() { m_markedBoundaryMs = m_fileEndsMs; }
    // The mark that reached the job ends the open file (no datagram after it began another).
    bool MarkEndsFile() const { return m_fileEndsMs == m_markedBoundaryMs; }
    // How long to wait before looking again whether the receiver has passed the boundary.
    int32_t RecheckDelayMs() const;

  private:
    bool m_aligned = false;                      // RUNT_PARAM_DAX_ALIGN_TO_CLOCK
    int64_t (*m_wallClockMs)() = &SystemClockMs; // see SetWallClock
    int64_t (*m_handedOnMs)() = nullptr;         // see SetHandedOnClock; null: the receiver's
    int64_t m_rotationDueMs = 0;                 // the boundary the rotation timer runs to
    int64_t m_nextFileFloorMs = 0;               // the boundary the next file may not begin before
    int64_t m_fileEndsMs = 0;                    // the boundary the open file ends at; 0: none
    int64_t m_markedBoundaryMs = 0;              // the boundary whose mark was last put
};
