// The heap as the system sees it.
#pragma once

namespace platform {

// Gives the free memory of the heap back to the system. The allocator keeps what a burst of
// datagrams left behind; after the burst this brings the resident size back down.
void ReleaseFreeMemory();

// One heap for every thread, set before any thread starts. The receiving thread allocates the
// signal of every queued datagram and the job thread frees it; in a heap of that thread's own,
// a backlog's freed signals merge into the heap's top, which the allocator never gives back (only
// the main heap's top is trimmed), and the resident size would keep the largest backlog's signals
// for the rest of the run.
void UseOneHeap();

} // namespace platform
