#include "app/ProcessSignals.h"

#include "fsm/FsmBase.h"
#include "fsm/SignalNames.h"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

std::mutex gTargetMutex;      // guards gTarget against the controller's destruction
CFsmBase* gTarget = nullptr;  // receives sentence 24

void HandleSignal(int signo) {
    std::fputs(signo == SIGINT ? "\nCleaning up after ctrl-C\n"
                               : "\nCleaning up after termination by OP system.\n",
               stdout);
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(gTargetMutex);
    if (!gTarget)
        return;
    static const char kSentence[] = "$VTORM,24,\n\r";
    auto* signal = new CORMSignal(sig::VTORM_24, CORMSignal::CopyData(kSentence, 12), 12);
    gTarget->Input(signal, true);
}

} // namespace

void StartProcessSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signo = 0;
            if (sigwait(&set, &signo) == 0)
                HandleSignal(signo);
        }
    }).detach();
}

void SetSignalTarget(CFsmBase* target) {
    std::lock_guard<std::mutex> lock(gTargetMutex);
    gTarget = target;
}
