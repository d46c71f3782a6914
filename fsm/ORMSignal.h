// The signal class of the logger's state machine: an id plus the bytes it carries.
#pragma once

#include "fsm/DatagramRun.h"
#include "fsm/FsmSignal.h"
#include "fsm/SignalDataOwner.h"

#include <cstring>
#include <memory>
#include <utility>

class CORMSignal : public CFsmSignal {
  public:
    CORMSignal(int32_t signalId, unsigned char* data, int32_t dataLength)
        : CFsmSignal(signalId), m_dataLength(dataLength), m_data(data) {}
    CORMSignal(int32_t signalId, void* sender, unsigned char* data, int32_t dataLength)
        : CFsmSignal(signalId, sender), m_dataLength(dataLength), m_data(data) {}
    // The signal a timer entry delivers: a copy of the entry's data, none when it has no length.
    explicit CORMSignal(const CFsmTimeSignal& entry)
        : CFsmSignal(entry.m_timerSignal, entry.GetSender()), m_dataLength(entry.m_dataLength),
          m_data(nullptr) {
        if (entry.m_dataLength >= 1) {
            m_data = new unsigned char[static_cast<size_t>(entry.m_dataLength)];
            if (entry.m_data)
                std::memcpy(m_data, entry.m_data, static_cast<size_t>(entry.m_dataLength));
            else
                std::memset(m_data, 0, static_cast<size_t>(entry.m_dataLength));
        }
    }
    // A run of datagrams (see DatagramRun.h): while it waits in a queue its data is none and its
    // length the run's bytes; the job thread then handles each datagram in turn as the signal's
    // data (TakeNextOfRun).
    CORMSignal(int32_t signalId, void* sender, std::unique_ptr<CDatagramRun> run)
        : CFsmSignal(signalId, sender),
          m_dataLength(int32_t(run->Bytes() > INT32_MAX ? INT32_MAX : run->Bytes())),
          m_data(nullptr), m_run(std::move(run)) {}
    // Leaves the buffer alone (see FsmSignal.h); the datagrams of a run not yet taken go back to
    // their owner with the run.
    ~CORMSignal() override {
        m_dataLength = 0;
        m_data = nullptr;
    }

    // Frees the data buffer, or gives it back to its owner; every job that does not keep the
    // signal calls this.
    void FreeData() {
        if (m_dataOwner && m_data)
            m_dataOwner->ReturnData(&m_data, 1);
        else
            delete[] m_data;
        m_data = nullptr;
        m_dataLength = 0;
        m_dataOwner = nullptr;
    }

    // A run: makes its next datagram the signal's data, to be freed or kept like any; false
    // when none is left (the data is then none). A signal that is not a run has no next.
    bool TakeNextOfRun() {
        m_data = nullptr;
        m_dataLength = 0;
        m_receivedAt = 0;
        m_streamAt = m_streamEnd = 0;
        if (!m_run || !m_run->Next(m_data, m_dataLength, m_receivedAt, m_streamAt, m_streamEnd))
            return false;
        m_dataOwner = m_run->Owner();
        return true;
    }
    // Datagrams this signal still stands for: a run's not yet taken, else none.
    std::size_t RunLeft() const { return m_run ? m_run->Left() : 0; }
    bool IsRun() const { return m_run != nullptr; }

    // A heap copy of len bytes, the form every signal's buffer takes.
    static unsigned char* CopyData(const void* bytes, size_t len) {
        if (len == 0)
            return nullptr;
        auto* copy = new unsigned char[len];
        std::memcpy(copy, bytes, len);
        return copy;
    }

    int32_t m_dataLength;                    // bytes in m_data
    uint32_t m_count = 0;                    // a tally signal: how many it stands for; a command
                                             // sentence: see CommandDropMark (ipc/Sentences.h)
    unsigned char* m_data;                   // payload exactly as received, not terminated
    CSignalDataOwner* m_dataOwner = nullptr; // takes m_data back; null: m_data is from new[]
    int64_t m_receivedAt = 0; // a datagram: when the kernel received it (wall clock, ns since
                              // the epoch); 0: not known
    // Taken from the signal stream: the record [m_streamAt, m_streamEnd) it is, told to the
    // stream once its job returned; m_streamEnd 0: not from the stream.
    uint64_t m_streamAt = 0;
    uint64_t m_streamEnd = 0;

  private:
    std::unique_ptr<CDatagramRun> m_run; // the datagrams it carries one by one, if a run
};

// Frees a signal that will not be handled: its buffer, then the object.
inline void DiscardSignal(CORMSignal* signal) {
    if (!signal)
        return;
    signal->FreeData();
    delete signal;
}
