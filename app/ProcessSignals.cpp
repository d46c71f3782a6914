#include "app/ProcessSignals.h"

#include "fsm/FsmBase.h"
#include "fsm/SignalNames.h"
#include "platform/TerminationSignals.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex gTargetMutex;      // guards gTarget against the controller's destruction
CFsmBase* gTarget = nullptr;  // receives sentence 24

// Handled exactly like a received sentence 24.
void HandleSignal(platform::TerminationSignal which) {
    std::fputs(which == platform::TerminationSignal::Interrupt
                   ? "\nCleaning up after ctrl-C\n"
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

void StartProcessSignalThread() { platform::StartTerminationSignalThread(HandleSignal); }

void SetSignalTarget(CFsmBase* target) {
    std::lock_guard<std::mutex> lock(gTargetMutex);
    gTarget = target;
}
