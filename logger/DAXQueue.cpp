// The queue between the receiving thread and the job thread: the datagram ring, in a file on a
// memory file system where one can be kept (docs/ring.md), and the receivers' hand-over into it.
#include "logger/DAXControl.h"

#include "fsm/SignalNames.h"
#include "ipc/DatagramPool.h"
#include "ipc/DatagramQueue.h"
#include "ipc/RingResume.h"
#include "ipc/RingSignals.h"
#include "ipc/Sentences.h"
#include "ipc/UdpReceiver.h"
#include "logger/DAXControlShared.h"
#include "platform/SlotRegion.h"
#include "platform/StandardError.h"
#include "platform/TerminationSignals.h"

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
    TakeUpLeftRecords(*ring);
    // The writer goes on from the first record the last process did not handle.
    ring->Join(0, true, true);
    datagramQueue =
        std::make_unique<CDatagramQueue>(std::move(ring), [this] { StreamPublished(); });
    ringSignals = std::make_unique<CRingSignals>(*datagramQueue, this, &endStreamBy);
    SetSignalStream(ringSignals.get());
    return true;
}

// Runs before the seal of the recording's files, which then finds whole datagrams to their end.
void CDAXControl::TakeUpLeftRecords(CDatagramRing& ring) {
    const CDatagramRing::SLeft& left = ring.Left();
    leftQueue.unqueued = left.unpublished;
    if (left.unpublished != 0)
        TraceData("\n\tWARNING: The last process took %llu DAX datagrams off its socket and "
                  "ended before it queued them: they are lost.",
                  static_cast<unsigned long long>(left.unpublished));
    if (left.records == 0)
        return;
    const SRingResume resume = SettleLastWrite(ring);
    if (!resume.warning.empty())
        TraceData("%s", resume.warning.c_str());
    if (resume.cut)
        TraceData("\n\tThe datagram the last process was writing when it ended was cut off "
                  "%s at %llu bytes; it is written again.",
                  left.path.c_str(), static_cast<unsigned long long>(resume.cutTo));
    // The records met an open file in the last process (it wrote to one when it ended): a
    // resumed recording opens its own before them, when the first of them that a state without
    // a file handles otherwise is a datagram or a reset (a start, a stop and the end do the
    // same either way, and an empty file is not made for them).
    uint64_t datagrams = 0, commands = 0;
    bool decided = left.inode == 0; // no file was open: nothing to open first
    CDatagramRing::SRecord record;
    for (uint64_t at = ring.HandledAt(); ring.RecordAt(at, record); at = record.end) {
        if (record.kind == ring::kDatagram) {
            ++datagrams;
            if (!decided) { // the file is named as this datagram would have named it
                leftQueue.openFirst = true;
                leftQueue.firstDatagramAt = record.time;
            }
            decided = true;
        } else if (record.kind == ring::kCommand) {
            ++commands;
            const int32_t id = CommandSignalId(record.bytes, record.length);
            leftQueue.openFirst = leftQueue.openFirst || (!decided && id == sig::VTORM_6);
            decided = decided || id == sig::VTORM_6 || id == sig::VTORM_180 ||
                      id == sig::VTORM_181 || id == sig::VTORM_24;
        } else if (record.kind == ring::kTally) {
            // Judged when handled, as those of this run are.
            refusedPending.fetch_add(record.marks[0], std::memory_order_relaxed);
        }
    }
    TraceData("\n\tThe datagram queue %s holds what the last process had not handled: %llu DAX "
              "datagrams and %llu command sentences, handled first%s.",
              ring.Path().c_str(), static_cast<unsigned long long>(datagrams),
              static_cast<unsigned long long>(commands),
              resume.written != 0 ? " (those it had written are in its file and not written again)"
                                  : "");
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
    CDatagramRing& ring = datagramQueue->Ring();
    const uint64_t upTo = datagramQueue->Published();
    if (ring.Lasting() && platform::TerminationSignalArrived()) {
        // A service stop or restart: the next start handles them, first.
        uint64_t datagrams = 0, commands = 0;
        CDatagramRing::SRecord record;
        for (uint64_t at = ring.HandledAt(); ring.RecordAt(at, record); at = record.end) {
            datagrams += record.kind == ring::kDatagram ? 1 : 0;
            commands += record.kind == ring::kCommand ? 1 : 0;
        }
        behindEnd = SBehindEnd{};
        if (datagrams != 0 || commands != 0)
            TraceData("\n\tLeft in the datagram queue %s for the next start: %llu DAX datagrams, "
                      "%llu command sentences.",
                      ring.Path().c_str(), static_cast<unsigned long long>(datagrams),
                      static_cast<unsigned long long>(commands));
        return;
    }
    // The operator's end: what came behind it is not handled, by this process or the next.
    ring.Handled(upTo);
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
