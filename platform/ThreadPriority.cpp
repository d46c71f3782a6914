/*
 * Reads and raises the calling thread's nice value, addressed by its kernel thread id.
 */
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

int ThisThreadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

int LowerThisThreadPriority(int increment) {
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    // -1 is also a valid nice value; only errno, cleared before the call, tells a failure.
    if (nice == -1 && errno != 0)
        return errno;
    const int wanted = nice + increment > 19 ? 19 : nice + increment;
    return ::setpriority(PRIO_PROCESS, self, wanted) == 0 ? 0 : errno;
}

} // namespace platform
