// Interrupt and termination, taken on a thread of their own (sigwait) rather than in a signal
// handler, so that queueing the shutdown sentence can take locks safely.
#pragma once

#include <functional>

class CFsmBase;

// Blocks SIGINT and SIGTERM for this thread and every thread started after it, and starts the
// thread that waits for them; a reader of the output that went away ends nothing. Call before
// any other thread exists.
void StartProcessSignalThread();

// The machine that receives sentence 24 on a signal; null until it exists. Setting null waits
// until a signal being handled has been handed over. beforeEnd runs before the sentence is
// queued: what it stops taking in is then all handled before the end.
void SetSignalTarget(CFsmBase* target, std::function<void()> beforeEnd = {});

// A signal that came before there was a target (the start reads the token store and connects
// to the database first) is handed to the target now, once: the start then ends at once
// instead of running on as if nothing had come.
void DeliverEarlySignal();
