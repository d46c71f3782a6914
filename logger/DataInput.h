// What the logger hears: the data socket's receiver, moved to another port without going deaf,
// the command socket's receiver, whose sentences the data receiver hands on in among the
// datagrams, the I/O thread that serves them when no reader does, and the data sockets' drops
// that are the recording's. One lock keeps the data receiver and those drops against the job
// thread's port moves: the signal thread stops taking datagrams, the notifier and the metrics
// writer read the counts.
#pragma once

#include "ipc/Callbacks.h"
#include "logger/KernelDropAccount.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CDatagramPool;
class CIoService;
class CUdpReceiver;

class CDataInput {
  public:
    // What a port move did.
    enum class EMove {
        Moved,   // the new port receives, the old one is closed
        Failed,  // the new port could not be bound: the old one receives on
        Stopped, // no more datagrams are taken (StopTaking): nothing moved
    };

    // trace: the receivers' texts, a "Data:" line each.
    explicit CDataInput(TextCallback trace);
    // Stops what still runs.
    ~CDataInput();
    CDataInput(const CDataInput&) = delete;
    CDataInput& operator=(const CDataInput&) = delete;

    // Set-up, before the job thread: the command receiver, then the data receiver, which serves
    // it in order and receives into pool through batch, telling taken of each receive first;
    // neither receives yet.
    CUdpReceiver& MakeCommand();
    void MakeData(CDatagramPool& pool, BatchCallback batch, TakenCallback taken);
    // The receivers, for the set-up and the job thread (none before the Make calls).
    CUdpReceiver& Data() { return *m_data; }
    CUdpReceiver& Command() { return *m_command; }
    bool Made() const { return m_data != nullptr; }
    // The I/O thread from now on; trace takes its closing line.
    void StartIo(TextCallback trace);

    // Job thread: moves the data receiver to port, on the socket passed(port) gives when one is
    // kept there (-1: none); what reached the old port is handed on first. error: why it failed.
    EMove Move(uint16_t port, const std::function<int(uint16_t)>& passed, std::string& error);
    // Set-up: starts the data receiver on port, unless StopTaking came first (a termination
    // while the logger started): then it takes nothing, and what waits in its socket stays for
    // the next start. False with why in error when it cannot receive there; stopped tells.
    bool StartData(uint16_t port, std::string& error, bool& stopped);
    // Set-up: start() adopts and starts the command receiver, unless StopTaking came first;
    // then nothing is taken off the command socket either. False with stopped when it came.
    bool StartCommand(const std::function<bool()>& start, bool& stopped);
    // Any thread: takes no more datagrams off the data socket, and no more commands off the
    // command socket once the data reader handed on those it took: what comes after the end
    // was decided waits there for the next start. A later start or move starts nothing.
    void StopTaking();
    // The end: stops both receivers; then the I/O thread; then frees the receivers.
    void StopReceiving();
    void StopIo();
    void Release();

    // Any thread.
    uint16_t DataPort() const;
    uint16_t CommandPort() const;
    // Grows at least once a second while the data socket's reader lives and is not stuck.
    uint64_t ReaderBeats() const;
    // The data socket's descriptor (-1: none): stays the data socket's on the job thread.
    int DataDescriptor() const;
    // The receive time (UTC ms) up to which every datagram was handed on; none: no end.
    int64_t HandedOnMs() const;

    // The recording's kernel drops. MarkCommand and CommandNotPut on a reader's thread.
    bool MarkCommand(SDropBracket& drops) { return m_drops.MarkCommand(drops); }
    void CommandNotPut() { m_drops.CommandNotPut(); }
    // A signal was handled with its drop mark (marked), the state changed (changed) to one
    // that records (logging) or not.
    void Handled(bool marked, uint32_t mark, bool kept, bool changed, bool logging);
    // The recording's kernel drops so far; never fewer than given before.
    uint64_t RecordingDrops() const;
    // See CKernelDropAccount.
    CKernelDropAccount::SResumed Resume(SRecordingParameters& p, uint32_t keptDrops,
                                        uint64_t keptInode);
    void EndResume();

  private:
    // Every kernel drop of the data sockets so far (m_lock held).
    uint64_t AllDropsLocked() const;
    // A data receiver on the I/O thread's context, its callbacks set, not yet receiving.
    std::unique_ptr<CUdpReceiver> NewData();

    const TextCallback m_trace;              // see the constructor
    std::unique_ptr<CIoService> m_io;        // serves both receivers' sockets
    std::unique_ptr<CUdpReceiver> m_command; // receives the command sentences
    CDatagramPool* m_pool = nullptr;         // what the data receiver receives into
    BatchCallback m_batch;                   // where its datagrams go
    TakenCallback m_taken;                   // hears of them as they are received
    mutable std::mutex m_lock;               // guards m_data's pointer, m_stopped, m_drops
    std::unique_ptr<CUdpReceiver> m_data;    // receives the datagrams
    bool m_stopped = false;                  // StopTaking was called
    bool m_commandStarted = false;           // StartCommand started the command receiver
    uint64_t m_retiredBeats = 0;             // replaced readers' beats: the count never goes back
    CKernelDropAccount m_drops;              // the recording's share of the drops
};
