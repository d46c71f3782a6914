#include "app/ProcessSignals.h"

#include "fsm/FsmBase.h"
#include "fsm/SignalNames.h"
#include "platform/TerminationSignals.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::mutex gTargetMutex;          // guards gTarget against the controller's destruction
CFsmBase* gTarget = nullptr;      // receives sentence 24
std::function<void()> gBeforeEnd; // runs before sentence 24 is queued
bool gEarly = false;              // a signal came while there was no target

// Under gTargetMutex, with a target.
void EndTarget() {
    if (gBeforeEnd)
        gBeforeEnd();
    static const char kSentence[] = "$VTORM,24,\n\r";
    auto* signal = new CORMSignal(sig::VTORM_24, CORMSignal::CopyData(kSentence, 12), 12);
    gTarget->Input(signal, true);
}

// Handled exactly like a received sentence 24. The sentence goes in first: standard output is
// the journal's stream under systemd, and a stalled journald must not hold up the stop. The
// message is written without stdio, whose lock the process's exit would otherwise wait for.
void HandleSignal(platform::TerminationSignal which) {
    {
        std::lock_guard<std::mutex> lock(gTargetMutex);
        if (gTarget)
            EndTarget();
        else
            gEarly = true;
    }
    const char* text = which == platform::TerminationSignal::Interrupt
                           ? "\nCleaning up after ctrl-C\n"
                           : "\nCleaning up after termination by OP system.\n";
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(STDOUT_FILENO, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

void StartProcessSignalThread() {
    platform::StartTerminationSignalThread(HandleSignal);
}

void SetSignalTarget(CFsmBase* target, std::function<void()> beforeEnd) {
    std::lock_guard<std::mutex> lock(gTargetMutex);
    gTarget = target;
    gBeforeEnd = target ? std::move(beforeEnd) : nullptr;
}

void DeliverEarlySignal() {
    std::lock_guard<std::mutex> lock(gTargetMutex);
    if (gTarget && gEarly) {
        gEarly = false;
        EndTarget();
    }
}
