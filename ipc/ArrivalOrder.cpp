#include "ipc/ArrivalOrder.h"

#include <algorithm>
#include <climits>

std::size_t PlanArrivalOrder(const int64_t* dataTimes, std::size_t dataCount,
                             const int64_t* commandTimes, std::size_t commandCount,
                             int64_t holdFrom, std::vector<SArrival>& plan) {
    plan.clear();
    std::size_t data = 0;
    for (std::size_t c = 0; c < commandCount; ++c) {
        // A datagram received at the same nanosecond goes first, as it would from one socket.
        while (data < dataCount && dataTimes[data] <= commandTimes[c])
            plan.push_back({false, data++});
        plan.push_back({true, c});
    }
    while (data < dataCount && dataTimes[data] < holdFrom)
        plan.push_back({false, data++});
    return data;
}

int64_t PlaceStamp(int64_t stamp, const std::vector<SClockEpoch>& epochs, uint64_t firstIndex,
                   int64_t readAt, SSocketClock& socket) {
    if (epochs.empty())
        return stamp;
    // A time computed from a sample may lie that much after it.
    const int64_t latest = readAt + kSampleSpreadNs;
    std::size_t from = socket.epoch > firstIndex ? std::size_t(socket.epoch - firstIndex) : 0;
    if (from >= epochs.size())
        from = epochs.size() - 1;
    if (stamp != 0) {
        for (std::size_t i = from; i < epochs.size(); ++i) {
            const int64_t at = stamp - epochs[i].offset;
            if (at >= epochs[i].from && at <= epochs[i].to && at >= socket.floor && at <= latest) {
                socket.epoch = firstIndex + i;
                socket.floor = at;
                return at;
            }
        }
    } else if (socket.floor == INT64_MIN) {
        return 0; // nothing to place it by
    }
    // Never by the raw time, which a step may have moved anywhere: by the socket's order.
    int64_t at = stamp != 0 ? stamp - epochs[from].offset : socket.floor;
    at = std::max(std::min(at, latest), socket.floor);
    socket.epoch = firstIndex + from;
    socket.floor = at;
    return at;
}

void CClockEpochs::Sample(int64_t realBefore, int64_t mono, int64_t realAfter) {
    m_readAt = mono;
    // Preempted between the readings, or stepped right between them: passed over, but for the
    // first, without which no stamp could be placed.
    if (!m_epochs.empty() && (realAfter - realBefore > kSampleSpreadNs || realAfter < realBefore))
        return;
    const int64_t offset = realBefore + (realAfter - realBefore) / 2 - mono;
    if (m_epochs.empty()) {
        m_epochs.push_back({offset, INT64_MIN, INT64_MAX});
    } else if (offset - m_epochs.back().offset > kStepNs ||
               m_epochs.back().offset - offset > kStepNs) {
        m_epochs.back().to = mono;
        m_epochs.push_back({offset, m_lastMono, INT64_MAX});
        if (m_epochs.size() > kKept + 1) {
            m_epochs.erase(m_epochs.begin());
            ++m_firstIndex;
        }
    }
    m_lastMono = mono;
}

void CArrivalClocks::Sample(int64_t realBefore, int64_t mono, int64_t realAfter, bool dataEmptied) {
    // A socket that the last round emptied holds only what came after that receive, which
    // followed the sample before it: every stamp of that round is placed by now, so the floors
    // rise for those still to come.
    m_data.floor = std::max(m_data.floor, m_dataEmptiedAfter);
    m_commands.floor = std::max(m_commands.floor, m_commandsEmptiedAfter);
    const int64_t before = m_epochs.LastRead();
    const int64_t after = before == INT64_MIN ? INT64_MIN : before - kSampleSpreadNs;
    m_dataEmptiedAfter = dataEmptied ? after : INT64_MIN;
    m_commandsEmptiedAfter = after;
    m_epochs.Sample(realBefore, mono, realAfter);
}
