// The queue between the receiving thread and the job thread: the datagram ring, in a file on a
// memory file system where one can be kept (docs/ring.md), and the receivers' hand-over into it.
#include "logger/DAXControl.h"

#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "ipc/DatagramQueue.h"
#include "ipc/RingSignals.h"
#include "ipc/Sentences.h"
#include "ipc/UdpReceiver.h"
#include "logger/DAXControlShared.h"
#include "platform/SlotRegion.h"
#include "platform/StandardError.h"

using namespace daxcontrol;

bool CDAXControl::MakeQueue(uint64_t limitBytes) {
    auto tell = [this](const std::string& line) { TraceData("%s", line.c_str()); };
    // Where the address space is limited, the largest queue by halves, not below the floor,
    // that leaves room for the receive buffers and the rest of the process (its threads' stacks
    // and what it maps later).
    const std::size_t beside = platform::SlotRegion::kSpareAddressBytes + kReceiveBufferSpace;
    std::unique_ptr<CDatagramRing> ring;
    for (uint64_t capacity = limitBytes; !ring; capacity /= 2) {
        ring = CDatagramRing::Open(GetName(), capacity, tell);
        if (ring && !platform::AddressSpaceFree(beside))
            ring.reset();
        if (capacity / 2 < CDatagramPool::kFloorBytes)
            break;
    }
    if (!ring) {
        m_initError = "cannot reserve address space for even " +
                      std::to_string(CDatagramPool::kFloorBytes >> 20) +
                      " MiB of datagram queue (an address-space limit, ulimit -v or LimitAS=?)";
        TraceData("\n\tERROR: %s", m_initError.c_str());
        return false;
    }
    if (ring->Capacity() < limitBytes) {
        const std::string warning = "WARNING: Not enough address space for the datagram queue "
                                    "of " +
                                    std::to_string(limitBytes >> 20) + " MiB: queue limited to " +
                                    std::to_string(ring->Capacity() >> 20) + " MiB (address space)";
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
        TraceData("\n\t%s", warning.c_str());
    }
    const CDatagramRing::SLeft& left = ring->Left();
    if (left.records != 0 || left.unpublished != 0)
        TraceData("\n\tWARNING: The datagram queue %s holds %llu records the last process did "
                  "not finish (and %llu datagrams it took and did not queue): not handled.",
                  ring->Path().c_str(), static_cast<unsigned long long>(left.records),
                  static_cast<unsigned long long>(left.unpublished));
    // The writer starts after what was published: nothing of the last process is read.
    ring->Join(0, true);
    datagramQueue =
        std::make_unique<CDatagramQueue>(std::move(ring), [this] { StreamPublished(); });
    ringSignals = std::make_unique<CRingSignals>(*datagramQueue, this);
    SetSignalStream(ringSignals.get());
    return true;
}

void CDAXControl::QueueBatch(unsigned char* const* buffers, const std::size_t* lengths,
                             std::size_t count) {
    const CDatagramQueue::SAppended appended =
        datagramQueue->AppendBatch(buffers, lengths, count, CUdpReceiver::BatchReceiveTimes());
    if (appended.tagged != 0)
        datagramPool->CountReceived(appended.tagged);
    if (appended.refused == 0)
        return;
    datagramPool->CountRefused(appended.refused);
    if (appended.tallied)
        refusedPending.fetch_add(appended.refused, std::memory_order_relaxed);
    else // not even their count found room: lost, wherever they arrived
        queueLosses.fetch_add(appended.refused, std::memory_order_relaxed);
}

bool CDAXControl::QueueCommand(const unsigned char* bytes, std::size_t count,
                               const SDropBracket& drops) {
    return datagramQueue && CommandSignalId(bytes, count) != 0 &&
           datagramQueue->AppendCommand(bytes, count, drops.earliest, drops.latest);
}

void CDAXControl::CountLeftInQueue() {
    if (!datagramQueue)
        return;
    const uint64_t upTo = datagramQueue->Published();
    CDatagramRing::SRecord record;
    while (datagramQueue->Read(record, upTo)) {
        if (record.kind == ring::kDatagram)
            ++behindEnd.datagrams;
        else if (record.kind == ring::kCommand)
            ++behindEnd.commands;
        else if (record.kind == ring::kTally) {
            behindEnd.datagrams += record.marks[0];
            refusedPending.fetch_sub(record.marks[0], std::memory_order_relaxed);
        }
    }
}
