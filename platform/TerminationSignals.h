// Interrupt and termination taken on a thread of their own (sigwait), where the handler may take
// locks and allocate, instead of in an asynchronous signal handler.
#pragma once

#include <functional>

namespace platform {

// The two signals the handler is called for.
enum class TerminationSignal { Interrupt, Terminate };

// Blocks SIGINT and SIGTERM for the calling thread and the threads it starts after: one that comes
// before the signal thread runs waits for it, pending, instead of ending the process.
void BlockTerminationSignals();

// True when an executable that calls this blocked SIGINT and SIGTERM before any library's
// initialiser ran (the pre-initialisation array; calling it is what links that in).
bool TerminationBlockedAtLoad();

// Blocks SIGINT and SIGTERM for the calling thread and every thread started after it, and starts
// a detached thread that calls handler for each one that arrives. Call before other threads exist.
void StartTerminationSignalThread(std::function<void(TerminationSignal)> handler);

// A write to a pipe or socket whose reader is gone fails with EPIPE instead of ending the
// process: outside systemd, a closed standard error must cost lines, never the recording.
void IgnoreBrokenPipe();

// True once an interrupt or termination signal arrived (set before its handler runs): tells an
// end the process was asked for by its service manager or a user from one asked for by a peer.
bool TerminationSignalArrived();

} // namespace platform
