// The data socket the service manager keeps while the logger's process is down, as the
// recording's: the port a resumed recording is received on, and its drop counter's base.
#include "logger/DAXControl.h"

#include "ipc/UdpReceiver.h"
#include "logger/RecordingRecord.h"
#include "platform/DatagramSocket.h"
#include "platform/ServiceSockets.h"
#include "platform/StandardError.h"

#include <mutex>

bool CDAXControl::AdoptDataSocket(int commandPort) {
    const uint16_t recordingPort =
        recording.resumeEnabled ? keptSockets.RecordingPort(record->NotePath(), commandPort) : 0;
    std::vector<uint16_t> ports;
    if (recordingPort != 0 && recordingPort != dataPort)
        ports.push_back(recordingPort);
    ports.push_back(static_cast<uint16_t>(dataPort));
    uint16_t adopted = 0;
    const bool stale = keptSockets.Adopt(input.Data(), platform::kDataSocketName, ports, &adopted);
    if (adopted == 0 || adopted == dataPort)
        return stale;
    // What waited for the interrupted recording on its port is its data: the socket is kept
    // until the resumed start has moved, as a move does, reading it empty first.
    const std::string line = "The interrupted recording's data socket on UDP port " +
                             std::to_string(adopted) +
                             " is read until it is empty; then the data port moves to " +
                             std::to_string(dataPort) + " (token DAX_DATAPORT)";
    platform::WriteStandardError(line + "\n", platform::Priority::Notice);
    TraceData("\n\t%s.", line.c_str());
    dataPort = wantedDataPort = adopted;
    onRecordingPort = true;
    return stale;
}

void CDAXControl::LeaveResume() {
    input.EndResume();
    if (onRecordingPort)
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
