// The data and command sockets kept by the service manager while the logger's process is down:
// datagrams sent meanwhile wait in the socket's buffer instead of being refused.
#include "logger/DAXControl.h"

#include "ipc/UdpReceiver.h"
#include "platform/DatagramSocket.h"
#include "platform/Paths.h"
#include "platform/ServiceSockets.h"
#include "platform/StandardError.h"

#include <cstring>

namespace {

// Beside the recording's note, one a process name.
std::string ReportedDropsPath(const char* processName) {
    return platform::ScratchDirectory() + processName + ".drops";
}

} // namespace

bool CDAXControl::AdoptPassedSocket(CUdpReceiver& receiver, const char* name, int32_t port) {
    platform::TakePassedSockets();
    std::string mismatch;
    const int fd = platform::ClaimPassedSocket(name, static_cast<uint16_t>(port), mismatch);
    if (!mismatch.empty()) {
        const std::string warning =
            "WARNING: The " + std::string(name) + " socket handed over by the service manager is " +
            mismatch + (fd < 0 ? ": closed, the logger binds its own" : ": closed");
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
        TraceData("\n\t%s", warning.c_str());
    }
    const bool stale = !mismatch.empty();
    if (fd < 0)
        return stale;
    TraceData("\n\tThe %s socket on UDP port %d is the one the service manager kept: what arrived "
              "while no process read it is received now.",
              name, port);
    // The counter is the socket's since it was made: what it dropped while no process read it
    // is counted as lost by this run (with what the run before had not reported yet).
    // Less what a run before reported, when it read this socket.
    uint32_t drops = 0;
    if (std::string(name) == platform::kDataSocketName) {
        const uint32_t reported = platform::ReadReportedDrops(ReportedDropsPath(GetName()), fd);
        keptDropsReported = reported;
        if (platform::ReadDropCounter(fd, &drops))
            drops = drops > reported ? drops - reported : 0;
    }
    if (drops != 0)
        TraceData("\n\tWARNING: The %s socket handed over had dropped %u datagrams (its buffer was "
                  "full) before this run: counted as lost in this run.",
                  name, drops);
    receiver.AdoptSocket(fd);
    return stale;
}

void CDAXControl::KeepSocket(const CUdpReceiver& receiver, const char* name, bool replace) {
    if (replace)
        platform::RemoveStoredSockets(name);
    const int err = platform::StoreSocket(receiver.Descriptor(), name);
    if (err != 0)
        TraceData("\n\tWARNING: The service manager does not keep the %s socket (%s): datagrams "
                  "sent while the logger restarts are lost.",
                  name, std::strerror(-err));
}

void CDAXControl::KeepReportedDrops(const SLossCounts& reported) {
    int fd = -1;
    uint64_t own = 0;
    {
        std::lock_guard<std::mutex> guard(dataReceiverLock);
        if (!dataReceiver)
            return;
        fd = dataReceiver->Descriptor();
        // What the socket's own counter read: this run's drops on it, and what the runs before
        // reported.
        own = reported.kernel + keptDropsReported - retiredKernelDrops;
    }
    // Written outside the lock: a slow disk must not hold up the status and watchdog readers.
    // Port moves run on this (the job) thread, so the descriptor stays the data socket's.
    if (fd >= 0)
        platform::WriteReportedDrops(ReportedDropsPath(GetName()), fd, static_cast<uint32_t>(own));
}

void CDAXControl::StopTakingData() {
    std::lock_guard<std::mutex> guard(dataReceiverLock);
    if (dataReceiver)
        dataReceiver->Stop(); // its reader hands on what it took before it ends
}

void CDAXControl::ForgetKeptSockets() {
    platform::RemoveStoredSockets(platform::kDataSocketName);
    platform::RemoveStoredSockets(platform::kCommandSocketName);
}
