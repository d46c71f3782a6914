// Interrupt and termination taken on a thread of their own (sigwait), where the handler may take
// locks and allocate, instead of in an asynchronous signal handler.
#pragma once

#include <functional>

namespace platform {

// The two signals the handler is called for.
enum class TerminationSignal { Interrupt, Terminate };

// Blocks SIGINT and SIGTERM for the calling thread and every thread started after it, and starts
// a detached thread that calls handler for each one that arrives. Call before other threads exist.
void StartTerminationSignalThread(std::function<void(TerminationSignal)> handler);

// A write to a pipe or socket whose reader went away fails (EPIPE) instead of ending the process:
// the output is lost, the recording is not (the service manager does the same for the unit).
void IgnoreBrokenPipes();

} // namespace platform
