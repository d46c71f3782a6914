// The data and command sockets kept by the service manager while the logger's process is down:
// datagrams sent meanwhile wait in the socket's buffer instead of being refused.
#include "logger/DAXControl.h"

#include "ipc/UdpReceiver.h"
#include "platform/DatagramSocket.h"
#include "logger/RecordingRecord.h"
#include "platform/Paths.h"
#include "platform/RecordingNote.h"
#include "platform/ServiceSockets.h"
#include "platform/StandardError.h"

#include <cstring>
#include <unistd.h>

bool CDAXControl::AdoptPassedSocket(CUdpReceiver& receiver, const char* name,
                                    const std::vector<uint16_t>& ports, uint16_t* adopted) {
    platform::TakePassedSockets();
    if (adopted)
        *adopted = 0;
    std::string mismatch;
    const bool data = std::strcmp(name, platform::kDataSocketName) == 0;
    std::vector<platform::SPassedSocket> spare;
    const platform::SPassedSocket passed =
        platform::ClaimPassedSocket(name, ports, mismatch, data ? &spare : nullptr);
    // A data socket on another port (a socket unit's while the token names another port) is
    // kept, not used: its port stays the service manager's, and a move onto it takes it.
    for (const platform::SPassedSocket& kept : spare) {
        passedDataSockets.emplace(static_cast<int32_t>(kept.port), platform::CHeldDescriptor(kept.fd));
        ::close(kept.fd);
        const std::string line = "The data socket on " + kept.address +
                                 " handed over by the service manager is kept for a move onto "
                                 "its port; datagrams sent there are not received meanwhile";
        platform::WriteStandardError(line + "\n", platform::Priority::Notice);
        TraceData("\n\t%s.", line.c_str());
    }
    if (!mismatch.empty()) {
        const std::string warning =
            "WARNING: The " + std::string(name) + " socket handed over by the service manager is " +
            mismatch + (passed.fd < 0 ? ": closed, the logger binds its own" : ": closed");
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
        TraceData("\n\t%s", warning.c_str());
    }
    // The store then holds the taken socket alone: a kept one of another port is the socket
    // unit's, or one of this logger's own from a port move, which would fill the store.
    const bool stale = !mismatch.empty() || !spare.empty();
    if (passed.fd < 0)
        return stale;
    TraceData("\n\tThe %s socket on UDP port %u is the one the service manager kept: what arrived "
              "while no process read it is received now.",
              name, static_cast<unsigned>(passed.port));
    // Where it is bound is the administrator's choice (a socket unit may name one interface's
    // address): said in the journal, as only datagrams sent to that address reach it.
    platform::WriteStandardError("The " + std::string(name) +
                                     " socket kept by the service manager is taken over: bound to " +
                                     passed.address + "\n",
                                 platform::Priority::Notice);
    // The socket unit keeps the port whatever the logger does: a move away and back takes its
    // socket again, since a socket of the logger's own could not be bound beside it.
    if (data)
        passedDataSockets.emplace(static_cast<int32_t>(passed.port),
                                  platform::CHeldDescriptor(passed.fd));
    if (platform::ReceiveShut(passed.fd)) {
        // Readable for poll for good: the receiver reads it at intervals rather than spin.
        const std::string warning =
            "WARNING: The " + std::string(name) +
            " socket kept by the service manager was shut for receiving by an earlier version of "
            "the logger: it is read at short intervals instead of when a datagram arrives, until "
            "the service manager lets it go (stop the service, and its socket unit if there is "
            "one, then start it)";
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
        TraceData("\n\t%s.", warning.c_str());
    }
    // The counter is the socket's since it was made, over every process that read it: what of
    // it the run before did not account for is a loss of the recording this run resumes, if any
    // (SealInterruptedRecordings).
    uint32_t drops = 0;
    const bool counted = platform::ReadDropCounter(passed.fd, &drops);
    if (counted && std::strcmp(name, platform::kDataSocketName) == 0) {
        keptSocketDrops = drops;
        keptSocketInode = platform::SocketInode(passed.fd);
    }
    if (data)
        lostBesideKept += passed.lostBeside; // the resumed recording's loss, if one resumes
    // Counted in this run from here: what it dropped before is told once, from the note's base.
    receiver.AdoptSocket(passed.fd, drops);
    if (adopted)
        *adopted = passed.port;
    return stale;
}

bool CDAXControl::AdoptDataSocket(int commandPort) {
    const uint16_t recordingPort = RecordingPortToKeep(commandPort);
    std::vector<uint16_t> ports;
    if (recordingPort != 0 && recordingPort != dataPort)
        ports.push_back(recordingPort);
    ports.push_back(static_cast<uint16_t>(dataPort));
    uint16_t adopted = 0;
    const bool stale = AdoptPassedSocket(*dataReceiver, platform::kDataSocketName, ports, &adopted);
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

uint16_t CDAXControl::RecordingPortToKeep(int commandPort) {
    platform::SRecordingNote found;
    SRecordingParameters p;
    if (!recording.resumeEnabled || platform::ReadRecordingNote(record->NotePath(), found) != 0 ||
        !FromNoteRecords(found.parameters, p))
        return 0;
    if (p.dataPort >= 1 && p.dataPort <= 65535 && p.dataPort != commandPort)
        return static_cast<uint16_t>(p.dataPort);
    // Said as the note writes it (a port out of range reads as none), when it is a number.
    std::string noted = std::to_string(p.dataPort);
    for (const auto& record : found.parameters)
        if (record.first == "port" && !record.second.empty() && record.second.size() <= 20 &&
            record.second.find_first_not_of("0123456789") == std::string::npos)
            noted = record.second;
    const std::string warning = "WARNING: The interrupted recording's data port " + noted +
                                " is no port for DAX datagrams (1 to 65535, not the command port " +
                                std::to_string(commandPort) + "): no kept socket is looked for there";
    platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
    TraceData("\n\t%s", warning.c_str());
    return 0;
}

void CDAXControl::LeaveResume() {
    {
        std::lock_guard<std::mutex> guard(dataReceiverLock);
        resumeSpan = false;
    }
    if (onRecordingPort)
        RebindDataPort(StartDataPort());
}

void CDAXControl::TakeDataSocketBase() {
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(dataReceiverLock);
        fd = dataReceiver ? dataReceiver->Descriptor() : -1;
    }
    SRecordingParameters& p = recording.parameters;
    p.dataPort = dataPort;
    uint32_t counter = 0;
    const uint64_t inode = platform::SocketInode(fd);
    const bool read = inode != 0 && platform::ReadDropCounter(fd, &counter);
    p.socketInode = read ? inode : 0;
    p.socketDrops = read ? counter : 0;
}

void CDAXControl::TellForeignSockets() {
    const std::string problem = platform::HandoverProblem();
    if (!problem.empty()) {
        platform::WriteStandardError("WARNING: " + problem + "\n", platform::Priority::Warning);
        TraceData("\n\tWARNING: %s", problem.c_str());
    }
    pid_t pid = 0;
    const std::vector<std::string> closed = platform::ForeignPassedSockets(&pid);
    if (closed.empty())
        return;
    std::string list;
    for (const std::string& one : closed)
        list += (list.empty() ? "" : ", ") + one;
    std::string warning = "WARNING: Sockets handed over for process " + std::to_string(pid) +
                          " (LISTEN_PID), not for this one, are closed: " + list;
    if (!m_initError.empty())
        warning += "\nThat process may hold the port the logger could not bind";
    platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
    TraceData("\n\t%s", warning.c_str());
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

void CDAXControl::NoteSocketDrops() {
    if (!recording.on)
        return;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(dataReceiverLock);
        fd = dataReceiver ? dataReceiver->Descriptor() : -1;
    }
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
    std::lock_guard<std::mutex> guard(dataReceiverLock);
    takingDataStopped = true; // a port move queued before the end starts no receiver
    if (dataReceiver)
        dataReceiver->Stop(); // its reader hands on what it took before it ends
}

void CDAXControl::ForgetKeptSockets() {
    platform::RemoveStoredSockets(platform::kDataSocketName);
    platform::RemoveStoredSockets(platform::kCommandSocketName);
}
