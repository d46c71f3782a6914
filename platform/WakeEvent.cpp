#include "platform/WakeEvent.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kIdle = 0;
constexpr int kSignalled = 1;
constexpr int kSleeping = 2;

long Futex(std::atomic<int>* word, int op, int value) {
    return ::syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value,
                     nullptr, nullptr, 0);
}

} // namespace

void WakeEvent::Wait() {
    int state = kSignalled;
    if (m_state.compare_exchange_strong(state, kIdle, std::memory_order_acquire))
        return;
    state = kIdle;
    if (m_state.compare_exchange_strong(state, kSleeping, std::memory_order_acquire)) {
        // The kernel sleeps only while the word still says kSleeping: a Signal in between
        // makes the call return at once.
        while (m_state.load(std::memory_order_acquire) == kSleeping)
            Futex(&m_state, FUTEX_WAIT, kSleeping);
    }
    m_state.store(kIdle, std::memory_order_relaxed);
}

void WakeEvent::Signal() {
    if (m_state.exchange(kSignalled, std::memory_order_release) == kSleeping)
        Futex(&m_state, FUTEX_WAKE, 1);
}

} // namespace platform
