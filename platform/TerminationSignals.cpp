/*
 * Turns SIGINT and SIGTERM into calls on an ordinary thread: the signals are blocked in the caller
 * and in the threads it starts later, and a detached thread takes each one with sigwait, sets the
 * arrival flag, then calls the handler.
 */
#include "platform/TerminationSignals.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace platform {

namespace {

std::atomic<bool> gArrived{false}; // a signal arrived

} // namespace

bool TerminationSignalArrived() {
    return gArrived.load();
}

namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void BlockTerminationSignals() {
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartTerminationSignalThread(std::function<void(TerminationSignal)> handler) {
    // Blocked before the thread is made, so it starts with this mask and a signal that comes
    // before its sigwait stays pending.
    BlockTerminationSignals();
    const sigset_t set = TerminationSet();
    std::thread([set, handler = std::move(handler)] {
        for (;;) {
            int signo = 0;
            if (sigwait(&set, &signo) != 0)
                continue;
            gArrived = true;
            handler(signo == SIGINT ? TerminationSignal::Interrupt : TerminationSignal::Terminate);
        }
    }).detach();
}

void IgnoreBrokenPipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace platform
