// The heap as the system sees it.
#pragma once

namespace platform {

// Gives the free memory of the heap back to the system. The allocator keeps what a burst of
// datagrams left behind; after the burst this brings the resident size back down.
void ReleaseFreeMemory();

} // namespace platform
