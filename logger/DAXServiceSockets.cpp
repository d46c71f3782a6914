// The data socket as the recording's: the kept socket a resumed recording is received on gives
// way to the token's port, and the note keeps how far the socket's drops are accounted for.
#include "logger/DAXControl.h"

#include "logger/RecordingRecord.h"
#include "platform/DatagramSocket.h"
#include "platform/ServiceSockets.h"

#include <mutex>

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
}
