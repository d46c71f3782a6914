/*
 * Sets glibc to one malloc arena and trims its free memory.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

void UseOneHeap() {
    ::mallopt(M_ARENA_MAX, 1);
}

void ReleaseFreeMemory() {
    ::malloc_trim(0);
}

} // namespace platform
