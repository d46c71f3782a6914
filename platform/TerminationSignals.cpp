#include "platform/TerminationSignals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace platform {

void StartTerminationSignalThread(std::function<void(TerminationSignal)> handler) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handler = std::move(handler)] {
        for (;;) {
            int signo = 0;
            if (sigwait(&set, &signo) == 0)
                handler(signo == SIGINT ? TerminationSignal::Interrupt
                                        : TerminationSignal::Terminate);
        }
    }).detach();
}

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace platform
