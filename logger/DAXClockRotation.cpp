// Rotation on the clock (RUNT_PARAM_DAX_ALIGN_TO_CLOCK): the boundary holds by the datagrams'
// receive times, whatever the load. The timer counts ticks and comes late under load, and the
// job thread may be far behind the datagrams: so a datagram received at or after the boundary
// begins the next file when it is handled (JobLog), and the timer only ends a file that no such
// datagram ends, once every datagram received before the boundary has been handled.
#include "logger/DAXControl.h"

#include "fsm/FsmTimer.h"
#include "fsm/SignalNames.h"

void CDAXControl::StopNewFileTimer() {
    StopTimer(sig::NEW_FILE_TIMEOUT);
    StopTimer(sig::CLOCK_BOUNDARY);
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
        if (LogFileOpen() && rotation.MarkEndsFile())
            Post(sig::NEW_FILE_TIMEOUT);
    } else if (rotation.Unbounded()) {
        Post(sig::NEW_FILE_TIMEOUT); // a file opened before rotation went on the clock
    } else if (rotation.Settled([this] { return input.HandedOnMs(); })) {
        // The receiver has handed on everything received before the boundary: a mark behind
        // it in the same queue reaches the job thread after the last of them.
        rotation.Marked();
        CORMSignal* boundaryMark = new CORMSignal(sig::CLOCK_BOUNDARY, this, nullptr, 0);
        boundaryMark->m_count = 1;
        Input(boundaryMark, true);
    } else {
        // The receiver is behind the boundary (or the clock was set back): what it still holds
        // may end the file by itself; looked at again until it has passed.
        StartTimer(sig::CLOCK_BOUNDARY,
                   WholeTicksMs(rotation.RecheckDelayMs(), CFsmTimer<Signal>::kTickMs));
    }
    FreeData(signal);
}
