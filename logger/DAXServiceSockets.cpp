// The data socket as the recording's: the kept socket a resumed recording is received on gives
// way to the token's port, and the note keeps how far the socket's drops are accounted for.
#include "logger/DAXControl.h"

#include "logger/RecordingRecord.h"
#include "platform/DatagramSocket.h"
#include "platform/ServiceSockets.h"

#include <chrono>
#include <mutex>

namespace {

// How long a termination signal's end still writes what waits in a ring that lasts.
constexpr std::chrono::seconds kEndWritesFor{5};

} // namespace

void CDAXControl::LeaveResume() {
    input.EndResume();
    if (keptSockets.OnRecordingPort())
        RebindDataPort(StartDataPort());
}

void CDAXControl::TakeDataSocketBase() {
    const int fd = input.DataDescriptor();
    SRecordingParameters& p = recording.parameters;
    p.dataPort = dataPort;
    uint32_t counter = 0;
    const uint64_t inode = platform::SocketInode(fd);
    const bool read = inode != 0 && platform::ReadDropCounter(fd, &counter);
    p.socketInode = read ? inode : 0;
    p.socketDrops = read ? counter : 0;
}

void CDAXControl::NoteSocketDrops() {
    if (!recording.on)
        return;
    const int fd = input.DataDescriptor();
    // Port moves run on this (the job) thread, so the descriptor stays the data socket's. A
    // receiver already stopped (the end) leaves what the last report noted.
    uint32_t counter = 0;
    const uint64_t inode = platform::SocketInode(fd);
    if (inode == 0 || !platform::ReadDropCounter(fd, &counter))
        return;
    SRecordingParameters& p = recording.parameters;
    if (p.socketInode == inode && p.socketDrops == counter)
        return;
    p.socketInode = inode;
    p.socketDrops = counter;
    record->SetParameters(ToNoteRecords(p)); // written by the record's own thread
}

void CDAXControl::StopTakingData() {
    input.StopTaking();
    // What waits in the ring is written for a few seconds at most: a stop during a disk stall
    // ends well within the service manager's stop timeout, and the next start writes the rest
    // (where the ring lasts; else everything is written, as it would be lost).
    const auto by = std::chrono::steady_clock::now() + kEndWritesFor;
    endStreamBy.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(by.time_since_epoch()).count(),
        std::memory_order_release);
}
