#include "logger/KeptSockets.h"

#include "ipc/UdpReceiver.h"
#include "logger/RecordingParameters.h"
#include "platform/DatagramSocket.h"
#include "platform/RecordingNote.h"
#include "platform/ServiceSockets.h"
#include "platform/StandardError.h"

#include <cstring>
#include <unistd.h>

bool CKeptSockets::Adopt(CUdpReceiver& receiver, const char* name,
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
        m_passedData.emplace(static_cast<int32_t>(kept.port), platform::CHeldDescriptor(kept.fd));
        ::close(kept.fd);
        const std::string line = "The data socket on " + kept.address +
                                 " handed over by the service manager is kept for a move onto "
                                 "its port; datagrams sent there are not received meanwhile";
        platform::WriteStandardError(line + "\n", platform::Priority::Notice);
        m_trace("\n\t" + line + ".");
    }
    if (!mismatch.empty()) {
        const std::string warning =
            "WARNING: The " + std::string(name) + " socket handed over by the service manager is " +
            mismatch + (passed.fd < 0 ? ": closed, the logger binds its own" : ": closed");
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
        m_trace("\n\t" + warning);
    }
    // Older sockets on the port taken (an upgrade from a version without socket units): one
    // that holds something is read first, and stays in the store until a later start finds it
    // empty, so that a stop or a kill before it was read loses nothing. Empty ones go.
    std::vector<int> older;
    for (int fd : passed.older) {
        if (platform::Waiting(fd))
            older.push_back(fd);
        else
            ::close(fd);
    }
    // The store then holds the taken socket alone: a kept one of another port is the socket
    // unit's, or one of this logger's own from a port move, which would fill the store.
    const bool stale =
        !mismatch.empty() || !spare.empty() || (!passed.older.empty() && older.empty());
    if (passed.fd < 0)
        return stale;
    m_trace("\n\tThe " + std::string(name) + " socket on UDP port " +
            std::to_string(static_cast<unsigned>(passed.port)) +
            " is the one the service manager kept: what arrived while no process read it is "
            "received now.");
    // Where it is bound is the administrator's choice (a socket unit may name one interface's
    // address): said in the journal, as only datagrams sent to that address reach it.
    platform::WriteStandardError(
        "The " + std::string(name) +
            " socket kept by the service manager is taken over: bound to " + passed.address + "\n",
        platform::Priority::Notice);
    // The order of the two sockets is the kernel's arrival times: a socket that did not ask for
    // them while it waited (a unit without Timestamping=ns) may get the time it is read instead
    // (unless another socket of the machine had the kernel stamp every arrival), which may put a
    // command that came first behind datagrams that came after it.
    if (!platform::StampsArrivals(passed.fd) && platform::Waiting(passed.fd)) {
        const std::string warning =
            "WARNING: The " + std::string(name) +
            " socket kept by the service manager did not ask for arrival times while no process "
            "read it (its socket unit lacks Timestamping=ns): what waits in it may be placed "
            "among the other socket's by when it is read, not by when it came";
        platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
        m_trace("\n\t" + warning + ".");
    }
    platform::EnableReceiveTimes(passed.fd); // what comes from now on has its time
    // The socket unit keeps the port whatever the logger does: a move away and back takes its
    // socket again, since a socket of the logger's own could not be bound beside it.
    if (data)
        m_passedData.emplace(static_cast<int32_t>(passed.port),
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
        m_trace("\n\t" + warning + ".");
    }
    // The counter is the socket's since it was made, over every process that read it: what of
    // it the run before did not account for is a loss of the recording this run resumes, if any.
    uint32_t drops = 0;
    const bool counted = platform::ReadDropCounter(passed.fd, &drops);
    if (counted && data) {
        m_adoptedDrops = drops;
        m_adoptedInode = platform::SocketInode(passed.fd);
    }
    // Counted in this run from here: what it dropped before is told once, from the note's base.
    receiver.AdoptSocket(passed.fd, drops);
    if (!older.empty()) {
        // Its store socket on the same port holds what came before the socket unit's was bound.
        uint32_t olderDrops = 0;
        for (int fd : older) {
            uint32_t d = 0;
            if (platform::ReadDropCounter(fd, &d))
                olderDrops += d;
        }
        const std::string line =
            "An older " + std::string(name) + " socket on UDP port " +
            std::to_string(static_cast<unsigned>(passed.port)) +
            " was handed over beside the socket unit's (an upgrade): what waits in it is "
            "received first";
        platform::WriteStandardError(line + "\n", platform::Priority::Notice);
        m_trace("\n\t" + line + ".");
        // No run noted a base for it: its drops before now belong to no count.
        if (olderDrops != 0) {
            const std::string warning = "WARNING: " + std::to_string(olderDrops) +
                                        " datagrams the older " + name +
                                        " socket dropped before it was taken over are not counted";
            platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
            m_trace("\n\t" + warning + ".");
        }
        receiver.AdoptOlder(older);
    }
    if (adopted)
        *adopted = passed.port;
    return stale;
}

bool CKeptSockets::AdoptData(CUdpReceiver& data, uint16_t recordingPort, int32_t& dataPort) {
    std::vector<uint16_t> ports;
    if (recordingPort != 0 && recordingPort != dataPort)
        ports.push_back(recordingPort);
    ports.push_back(static_cast<uint16_t>(dataPort));
    uint16_t adopted = 0;
    const bool stale = Adopt(data, platform::kDataSocketName, ports, &adopted);
    if (adopted == 0 || adopted == dataPort)
        return stale;
    // The interrupted recording goes on where its sensors send, as it would have without the
    // interruption: the token's port is taken at the next start or reset, as a move does.
    const std::string line = "The interrupted recording goes on on its data port " +
                             std::to_string(adopted) + "; the data port " +
                             std::to_string(dataPort) +
                             " (token DAX_DATAPORT) is taken at the next start or reset";
    platform::WriteStandardError(line + "\n", platform::Priority::Notice);
    m_trace("\n\t" + line + ".");
    dataPort = adopted;
    m_onRecordingPort = true;
    return stale;
}

uint16_t CKeptSockets::RecordingPort(const std::string& notePath, int commandPort) const {
    platform::SRecordingNote found;
    SRecordingParameters p;
    if (platform::ReadRecordingNote(notePath, found) != 0 || !FromNoteRecords(found.parameters, p))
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
                                std::to_string(commandPort) +
                                "): no kept socket is looked for there";
    platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
    m_trace("\n\t" + warning);
    return 0;
}

void CKeptSockets::TellForeign(bool bindFailed) const {
    const std::string problem = platform::HandoverProblem();
    if (!problem.empty()) {
        platform::WriteStandardError("WARNING: " + problem + "\n", platform::Priority::Warning);
        m_trace("\n\tWARNING: " + problem);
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
    if (bindFailed)
        warning += "\nThat process may hold the port the logger could not bind";
    platform::WriteStandardError(warning + "\n", platform::Priority::Warning);
    m_trace("\n\t" + warning);
}

void CKeptSockets::Keep(const CUdpReceiver& receiver, const char* name, bool replace) {
    if (replace)
        platform::RemoveStoredSockets(name);
    const int err = platform::StoreSocket(receiver.Descriptor(), name);
    if (err != 0)
        m_trace("\n\tWARNING: The service manager does not keep the " + std::string(name) +
                " socket (" + std::strerror(-err) +
                "): datagrams sent while the logger restarts are lost.");
}

void CKeptSockets::Forget() {
    platform::RemoveStoredSockets(platform::kDataSocketName);
    platform::RemoveStoredSockets(platform::kCommandSocketName);
}

int CKeptSockets::PassedDataSocket(int32_t port) const {
    const auto passed = m_passedData.find(port);
    return passed == m_passedData.end() ? -1 : passed->second.Duplicate();
}
