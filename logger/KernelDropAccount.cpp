#include "logger/KernelDropAccount.h"

#include "ipc/UdpReceiver.h"

#include <algorithm>

bool CKernelDropAccount::MarkCommand(SDropBracket& drops) {
    // Served in order by the data receiver: marked with its place among the drops. Counted on
    // its way before it is put: see Counted.
    if (!CUdpReceiver::KernelDropsAtCommand(&drops.earliest, &drops.latest))
        return false;
    m_commandsOnTheirWay.fetch_add(1);
    const uint64_t base = m_moves.ForCommand();
    drops.earliest += base;
    drops.latest += base;
    return true;
}

uint64_t CKernelDropAccount::CommandHandled(uint32_t mark, bool kept, uint64_t now) {
    // A command counts from its own place among the datagrams, not from when the job thread got
    // to it: behind a backlog, the socket may have dropped many since.
    const uint64_t at = DropsAtMark(mark, now);
    if (!kept) { // a saved command is handled when it comes again
        ++m_commandsHandled;
        m_handledCommandDrops = std::max(m_handledCommandDrops, at);
    }
    return at;
}

void CKernelDropAccount::Follow(bool logging, uint64_t at) {
    m_recording.Follow(logging || m_resumeSpan, at);
    m_resumeSpan = m_resumeSpan && !logging; // the resumed start: its span goes on
}

uint64_t CKernelDropAccount::Counted(uint64_t now) const {
    // What the socket dropped after a command still on its way belongs to the span that command
    // starts or ends: counted once it is handled. The count never goes back.
    const bool pending = m_commandsOnTheirWay.load() > m_commandsHandled;
    const uint64_t kernel =
        m_recording.Counted(pending ? std::min(now, m_handledCommandDrops) : now);
    m_counted = std::max(m_counted, kernel);
    return m_counted;
}

CKernelDropAccount::SResumed CKernelDropAccount::Resume(SRecordingParameters& p, uint32_t keptDrops,
                                                        uint64_t keptInode) {
    SResumed resumed;
    // The recording is on from the adoption of the kept socket, whose drops this run counts
    // from there, to its resumed start: what it drops meanwhile is the recording's.
    m_resumeSpan = true;
    m_recording.Follow(true, 0);
    // Dropped while no process read it: the recording's losses, counted from the base the run
    // before noted for that very socket (reported, or dropped while nothing was recorded); the
    // counter's life before that base is nobody's loss.
    const uint32_t sinceBase = keptDrops - p.socketDrops; // the counter wraps
    const bool based = keptInode != 0 && p.socketInode == keptInode && sinceBase <= 0x7fffffffu;
    if (based && sinceBase != 0) {
        m_recording.Add(sinceBase);
        resumed.lostWhileDown = sinceBase;
    }
    resumed.uncounted = !based && keptInode != 0 && keptDrops != 0;
    if (keptInode != 0) { // told: the next run counts from here
        resumed.rebased = p.socketInode != keptInode || p.socketDrops != keptDrops;
        p.socketInode = keptInode;
        p.socketDrops = keptDrops;
    }
    return resumed;
}
