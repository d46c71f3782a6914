#include "ipc/ArrivalOrder.h"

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
