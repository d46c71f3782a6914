// Polling for a condition the machine's threads bring about; generous, since the machine running
// the tests may be shared and slow.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace fsmtest {

// True once the condition holds, false if it still does not after 30 s.
inline bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace fsmtest
