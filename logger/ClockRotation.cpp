#include "logger/ClockRotation.h"

#include <algorithm>

namespace {

// The rotation timer counts monotonic ticks, its boundary is UTC: a timer that fires this much
// before the boundary by the clock has reached it (the clock was slewed or stepped ahead).
const int64_t kEarlyRotationToleranceMs = 5000;
// How long after the boundary a datagram stamped before it may still reach its socket (the
// kernel stamps it before it queues it there).
constexpr int64_t kBoundarySettleMs = 1000;
// Looks again at most this often while the receiver has not reached the boundary yet.
constexpr int64_t kBoundaryRecheckMs = 500;

} // namespace

int32_t CClockRotation::RestartTimer(int32_t minutes, bool expired) {
    // After a rotation on the clock, the next file begins at the boundary reached, never before.
    m_nextFileFloorMs = expired && m_aligned ? m_rotationDueMs : 0;
    if (!m_aligned)
        return 0;
    const int64_t nowMs = m_wallClockMs();
    const int32_t delay =
        ClockRotationDelayMs(nowMs, minutes, expired ? kEarlyRotationToleranceMs : 0);
    m_rotationDueMs = nowMs + delay;
    return delay;
}

int64_t CClockRotation::NewFileStartMs(int64_t receivedAtNs) const {
    // On the clock, a file begins when its first datagram came, not when a job thread behind
    // a backlog came to it.
    const int64_t at = m_aligned && receivedAtNs > 0 ? receivedAtNs / 1000000 : m_wallClockMs();
    return FileStartMs(at, m_nextFileFloorMs, kEarlyRotationToleranceMs);
}

void CClockRotation::FileOpened(int64_t startMs, int32_t minutes) {
    m_fileEndsMs = m_aligned ? NextClockBoundaryMs(startMs, minutes) : 0;
}

bool CClockRotation::Passed(int64_t receivedAtNs) const {
    return m_aligned && m_fileEndsMs != 0 && receivedAtNs > 0 &&
           receivedAtNs / 1000000 >= m_fileEndsMs;
}

bool CClockRotation::Settled(const std::function<int64_t()>& receiverMs) const {
    const int64_t handedOn = m_handedOnMs ? m_handedOnMs() : receiverMs();
    return handedOn >= m_fileEndsMs + kBoundarySettleMs;
}

int32_t CClockRotation::RecheckDelayMs() const {
    return static_cast<int32_t>(std::clamp<int64_t>(
        m_fileEndsMs + kBoundarySettleMs - m_wallClockMs(), kBoundaryRecheckMs, 60000));
}
