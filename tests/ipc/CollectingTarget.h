// A stand-in controller that keeps what the receivers hand it, for checks from the test thread.
#pragma once

#include "fsm/FsmBase.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One signal as it arrived.
struct SReceived {
    int32_t id;       // signal id
    void* sender;     // sender field
    std::string data; // copy of the signal's buffer
    bool external;    // Input's external flag
    uint32_t count;   // m_count: a tally's number, a command's drop mark
};

class CCollectingTarget : public CFsmBase {
  public:
    // Keeps a copy and frees the signal, as a job would; a run gives one entry per datagram, as
    // the job thread hands them on.
    void Input(CORMSignal*& signal, bool external) override {
        std::vector<SReceived> received;
        const bool run = signal->IsRun();
        while (!run || signal->TakeNextOfRun()) {
            received.push_back({signal->GetSignalId(), signal->GetSender(),
                                std::string(reinterpret_cast<const char*>(signal->m_data),
                                            static_cast<size_t>(signal->m_dataLength)),
                                external, signal->m_count});
            signal->FreeData();
            if (!run)
                break;
        }
        DiscardSignal(signal);
        signal = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.insert(m_received.end(), received.begin(), received.end());
        m_changed.notify_all();
    }

    // Waits until at least count signals have arrived or the deadline passes.
    bool WaitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_received.size() >= count; });
    }

    std::vector<SReceived> Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

  private:
    std::mutex m_mutex;                // guards m_received
    std::condition_variable m_changed; // signalled on every arrival
    std::vector<SReceived> m_received; // in arrival order
};
