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
};

class CCollectingTarget : public CFsmBase {
  public:
    // Keeps a copy and frees the signal, as a job would.
    void Input(CORMSignal*& signal, bool external) override {
        SReceived received{signal->GetSignalId(), signal->GetSender(),
                           std::string(reinterpret_cast<const char*>(signal->m_data),
                                       static_cast<size_t>(signal->m_dataLength)),
                           external};
        DiscardSignal(signal);
        signal = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(std::move(received));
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
