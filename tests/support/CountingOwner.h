// Owns datagram buffers as the receive pool would, and counts what comes back (any thread).
#pragma once

#include "fsm/ORMSignal.h"
#include "fsm/SignalDataOwner.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace testsupport {

class CountingOwner : public CSignalDataOwner {
  public:
    ~CountingOwner() override {
        for (auto& entry : m_returns)
            delete[] entry.first;
    }
    // A buffer holding text, owned here until the end.
    unsigned char* Buffer(const std::string& text) {
        auto* bytes = CORMSignal::CopyData(text.data(), text.size());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_returns[bytes] = 0;
        return bytes;
    }
    void ReturnData(unsigned char* const* buffers, std::size_t count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < count; ++i)
            ++m_returns[buffers[i]];
    }
    // True when every buffer came back exactly once.
    bool AllBackOnce() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_returns)
            if (entry.second != 1)
                return false;
        return true;
    }

    // Buffers given back at least once.
    std::size_t Returned() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t returned = 0;
        for (const auto& entry : m_returns)
            returned += entry.second != 0;
        return returned;
    }

  private:
    mutable std::mutex m_mutex;              // guards m_returns
    std::map<unsigned char*, int> m_returns; // buffer, times given back
};

} // namespace testsupport
