// The scheduling weight of a thread of its own: work that may lag behind (the checksum's hash)
// yields the core to the threads that must keep up with the stream.
#pragma once

namespace platform {

// Raises the calling thread's nice value by increment (Linux weighs each thread on its own), up
// to the highest; 0 or errno.
int LowerThisThreadPriority(int increment);

// The calling thread's nice value.
int ThisThreadNice();

} // namespace platform
