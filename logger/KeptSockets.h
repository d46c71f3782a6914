// The data and command sockets the service manager keeps while the logger's process is down:
// datagrams sent meanwhile wait in a kept socket's buffer instead of being refused. This takes
// the passed sockets over, gives the bound ones to the store, and remembers what a kept data
// socket had dropped when it was taken, for the recording it resumes.
#pragma once

#include "ipc/Callbacks.h"
#include "platform/HeldDescriptor.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CUdpReceiver;

class CKeptSockets {
  public:
    // trace: the controller's trace, a "Data:" line each.
    explicit CKeptSockets(TextCallback trace) : m_trace(std::move(trace)) {}

    // Adopts into receiver the passed socket of that name on one of ports (the earliest
    // preferred), its port in *adopted (0: none); a passed data socket on another port is kept
    // for a move onto it. Says whether the store holds other sockets of that name, closed here,
    // to be replaced.
    bool Adopt(CUdpReceiver& receiver, const char* name, const std::vector<uint16_t>& ports,
               uint16_t* adopted);
    // Adopts into data the passed data socket on recordingPort (a resumed recording's, 0: none)
    // when one is there, else on dataPort, which says the port taken. Says as Adopt does.
    bool AdoptData(CUdpReceiver& data, uint16_t recordingPort, int32_t& dataPort);
    // The data socket is a resumed recording's kept one, on a port other than the token's, until
    // a move leaves it or the resumed start keeps it.
    bool OnRecordingPort() const { return m_onRecordingPort; }
    void LeftRecordingPort() { m_onRecordingPort = false; }
    // Gives the receiver's socket to the store under name, replacing the stored ones first.
    void Keep(const CUdpReceiver& receiver, const char* name, bool replace);
    // Takes both names out of the store: the ports close with the service.
    static void Forget();
    // Says which passed sockets were closed because LISTEN_PID named another process; bindFailed:
    // a port could not be bound, which that process may hold.
    void TellForeign(bool bindFailed) const;
    // The data port of the recording the note at notePath keeps for a resume, when it is a port
    // the logger may take (1 to 65535, not commandPort); else 0, said when the note holds another.
    uint16_t RecordingPort(const std::string& notePath, int commandPort) const;

    // A copy of the passed data socket on port, for the caller to own; -1 when none is kept.
    int PassedDataSocket(int32_t port) const;
    // The adopted data socket's drop counter when it was adopted, and its inode (0: none).
    uint32_t AdoptedDrops() const { return m_adoptedDrops; }
    uint64_t AdoptedInode() const { return m_adoptedInode; }

  private:
    TextCallback m_trace;                                      // see the constructor
    std::map<int32_t, platform::CHeldDescriptor> m_passedData; // passed data sockets, by port
    uint32_t m_adoptedDrops = 0;                               // see AdoptedDrops
    uint64_t m_adoptedInode = 0;                               // see AdoptedInode
    bool m_onRecordingPort = false;                            // see OnRecordingPort
};
