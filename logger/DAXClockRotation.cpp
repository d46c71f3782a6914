// Rotation on the clock (RUNT_PARAM_DAX_ALIGN_TO_CLOCK): the boundary holds by the datagrams'
// receive times, whatever the load. The timer counts ticks and comes late under load, and the
// job thread may be far behind the datagrams: so a datagram received at or after the boundary
// begins the next file when it is handled (JobLog), and the timer only ends a file that no such
// datagram ends, once every datagram received before the boundary has been handled.
#include "logger/DAXControl.h"

#include "fsm/FsmTimer.h"
#include "fsm/SignalNames.h"
#include "ipc/UdpReceiver.h"

#include <algorithm>
#include <climits>

namespace {

// How long after the boundary a datagram stamped before it may still reach its socket (the
// kernel stamps it before it queues it there).
constexpr int64_t kBoundarySettleMs = 1000;
// Looks again at most this often while the receiver has not reached the boundary yet.
constexpr int64_t kBoundaryRecheckMs = 500;

} // namespace

void CDAXControl::StopNewFileTimer() {
    StopTimer(sig::NEW_FILE_TIMEOUT);
    StopTimer(sig::CLOCK_BOUNDARY);
}

bool CDAXControl::ClockBoundaryPassed(const Signal& datagram) const {
    return alignToClock && fileEndsMs != 0 && datagram.m_receivedAt > 0 && LogFileOpen() &&
           datagram.m_receivedAt / 1000000 >= fileEndsMs;
}

int64_t CDAXControl::HandedOnThroughMs() const {
    if (handedOnMs)
        return handedOnMs();
    std::lock_guard<std::mutex> guard(dataReceiverLock);
    // Without a receiver nothing more can come.
    return dataReceiver ? dataReceiver->HandedOnBefore() / 1000000 : INT64_MAX;
}

void CDAXControl::JobClockBoundary(Signal*& signal) {
    TraceJob("JobClockBoundary");
    const bool mark = signal && signal->m_count != 0;
    if (GetState() != ACTIVE_LOGGING) {
        // No file to end: the timer is set again for the next boundary, as JobTimedPrepLogging
        // does; a mark that finds no file is late and means nothing.
        if (!mark) {
            StartNewFileTimer(true);
            DropRateMonitor();
        }
    } else if (mark) {
        // Everything received before the boundary is handled: the file ends now, unless a
        // datagram after the boundary has already begun the next one.
        if (LogFileOpen() && fileEndsMs == markedBoundaryMs)
            Post(sig::NEW_FILE_TIMEOUT);
    } else if (fileEndsMs == 0) {
        Post(sig::NEW_FILE_TIMEOUT); // a file opened before rotation went on the clock
    } else if (HandedOnThroughMs() >= fileEndsMs + kBoundarySettleMs) {
        // The receiver has handed on everything received before the boundary: a mark behind
        // it in the same queue reaches the job thread after the last of them.
        markedBoundaryMs = fileEndsMs;
        CORMSignal* boundaryMark = new CORMSignal(sig::CLOCK_BOUNDARY, this, nullptr, 0);
        boundaryMark->m_count = 1;
        Input(boundaryMark, true);
    } else {
        // The receiver is behind the boundary (or the clock was set back): what it still holds
        // may end the file by itself; looked at again until it has passed.
        const int64_t wait =
            std::clamp<int64_t>(fileEndsMs + kBoundarySettleMs - wallClockMs(),
                                kBoundaryRecheckMs, 60000);
        StartTimer(sig::CLOCK_BOUNDARY,
                   WholeTicksMs(static_cast<int32_t>(wait), CFsmTimer<Signal>::kTickMs));
    }
    FreeData(signal);
}
