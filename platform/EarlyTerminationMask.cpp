// The termination signals blocked before any code of the libraries runs: from the executable's
// pre-initialisation array, which the dynamic loader calls before every shared object's
// initialisers. Only the loader's own work comes before it.
#include "platform/TerminationSignals.h"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool gBlockedAtLoad = false; // set by BlockAtLoad, before main

// Runs before the sanitizers' runtimes are ready: no instrumentation, no intercepted call (the
// kernel's own call, with the kernel's signal set).
__attribute__((no_sanitize("address", "thread", "undefined"))) void BlockAtLoad(int, char**,
                                                                                char**) {
    const unsigned long set = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
    gBlockedAtLoad = ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &set, nullptr, sizeof set) == 0;
}

__attribute__((section(".preinit_array"), used)) void (*const kBlockAtLoad)(int, char**,
                                                                            char**) = BlockAtLoad;

} // namespace

namespace platform {

bool TerminationBlockedAtLoad() {
    return gBlockedAtLoad;
}

} // namespace platform
