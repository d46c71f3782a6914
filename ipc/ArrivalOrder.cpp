#include "ipc/ArrivalOrder.h"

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

int64_t MonotonicStamp(int64_t stamp, const std::vector<SClockEpoch>& epochs, int64_t readAt) {
    if (stamp == 0 || epochs.empty())
        return stamp;
    for (std::size_t i = epochs.size(); i-- > 0;) {
        const int64_t at = stamp - epochs[i].offset;
        if (at >= epochs[i].from && at <= epochs[i].to && at <= readAt)
            return at;
    }
    return stamp - epochs.back().offset;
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
        if (m_epochs.size() > kKept + 1)
            m_epochs.erase(m_epochs.begin());
    }
    m_lastMono = mono;
}
