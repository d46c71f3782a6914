#include "ipc/OrderedHandOn.h"

#include "ipc/PooledBatch.h"

#include <algorithm>
#include <climits>

void COrderedHandOn::PlaceStamps(CPooledBatch& batch) {
    const std::size_t count = batch.Count();
    // Every stamp goes on the monotonic clock in the round it is read, by its socket's clock,
    // whether a command is in play or not: a socket's epoch and floor must follow every stamp
    // it gave, or one that waited there across a step would be placed by a stale one. Those
    // held from an earlier hand-over keep the time they were given.
    const int64_t* stamps = batch.Times();
    if (m_dataTimes.size() > count)
        m_dataTimes.resize(count);
    for (std::size_t i = m_dataTimes.size(); i < count; ++i)
        m_dataTimes.push_back(m_clock.PlaceDatagram(stamps[i]));
    for (SCommandSentence& c : m_taken)
        c.at = m_clock.PlaceCommand(c.at);
}

void COrderedHandOn::Hold(CPooledBatch& batch) {
    PlaceStamps(batch);
    for (SCommandSentence& c : m_taken)
        m_carried.push_back(std::move(c));
    m_taken.clear();
}

void COrderedHandOn::HandOn(CPooledBatch& batch, bool drained,
                            const std::function<void(std::size_t, std::size_t)>& run,
                            const std::function<void(const SCommandSentence&)>& command) {
    PlaceStamps(batch);
    const std::size_t count = batch.Count();
    if (m_carried.empty() && m_taken.empty()) {
        // No command in play, the common round: everything in hand goes.
        if (count != 0)
            run(0, count);
        batch.Release(count);
        m_dataTimes.clear();
        return;
    }
    const int64_t* times = m_dataTimes.data();
    // Without an emptied socket, only a later datagram in hand proves that none received before
    // a command still waits there.
    const int64_t latest = count != 0 ? *std::max_element(times, times + count) : INT64_MIN;
    std::size_t placed = 0;
    while (placed < m_carried.size() && (drained || m_carried[placed].at < latest))
        ++placed;
    int64_t holdFrom = placed < m_carried.size() ? m_carried[placed].at : INT64_MAX;
    for (const SCommandSentence& c : m_taken)
        holdFrom = std::min(holdFrom, c.at);
    m_commandTimes.clear();
    for (std::size_t i = 0; i < placed; ++i)
        m_commandTimes.push_back(m_carried[i].at);
    const std::size_t planned =
        PlanArrivalOrder(times, count, m_commandTimes.data(), placed, holdFrom, m_plan);
    std::size_t pending = 0; // datagrams planned but not yet handed on
    std::size_t next = 0;
    for (const SArrival& step : m_plan) {
        if (!step.command) {
            ++pending;
            continue;
        }
        if (pending != 0)
            run(next, pending);
        next += pending;
        pending = 0;
        command(m_carried[step.index]);
    }
    if (pending != 0)
        run(next, pending);
    batch.Release(planned);
    m_dataTimes.erase(m_dataTimes.begin(), m_dataTimes.begin() + std::ptrdiff_t(planned));
    m_carried.erase(m_carried.begin(), m_carried.begin() + std::ptrdiff_t(placed));
    for (SCommandSentence& c : m_taken)
        m_carried.push_back(std::move(c));
    m_taken.clear();
}
