/* Preloaded into the logger by the clock-step tests: shifts this process's wall clock alone (its
 * clock_gettime and the kernel's receive stamps), never the machine's. The step is read from a
 * file named by DAX_CLOCK_STEP_FILE: two 64-bit integers, the real time (ns) from which the shift
 * applies and the shift (ns). The test writes the shift first and the time last; until then the
 * time is INT64_MAX and nothing moves. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const int64_t* step_state(void) {
    static const int64_t* state;
    static int tried;
    if (!__atomic_load_n(&tried, __ATOMIC_ACQUIRE)) {
        const char* path = getenv("DAX_CLOCK_STEP_FILE");
        const int64_t* mapped = NULL;
        if (path) {
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                void* m = mmap(NULL, 2 * sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
                close(fd);
                if (m != MAP_FAILED)
                    mapped = (const int64_t*)m;
            }
        }
        state = mapped;
        __atomic_store_n(&tried, 1, __ATOMIC_RELEASE);
    }
    return state;
}

/* The wall-clock time t (ns) as this process sees it. */
static int64_t shifted(int64_t t) {
    const int64_t* s = step_state();
    if (!s)
        return t;
    const int64_t from = __atomic_load_n(&s[0], __ATOMIC_ACQUIRE);
    return t >= from ? t + __atomic_load_n(&s[1], __ATOMIC_RELAXED) : t;
}

static void shift_timespec(struct timespec* ts) {
    const int64_t t = shifted((int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec);
    ts->tv_sec = t / 1000000000;
    ts->tv_nsec = t % 1000000000;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    static int (*real)(clockid_t, struct timespec*);
    if (!real)
        real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    const int rc = real(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        shift_timespec(ts);
    return rc;
}

static void shift_stamps(struct msghdr* m) {
    for (struct cmsghdr* c = CMSG_FIRSTHDR(m); c; c = CMSG_NXTHDR(m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            shift_timespec((struct timespec*)CMSG_DATA(c));
}

ssize_t recvmsg(int fd, struct msghdr* m, int flags) {
    static ssize_t (*real)(int, struct msghdr*, int);
    if (!real)
        real = (ssize_t(*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
    const ssize_t n = real(fd, m, flags);
    if (n >= 0)
        shift_stamps(m);
    return n;
}

int recvmmsg(int fd, struct mmsghdr* v, unsigned int count, int flags, struct timespec* timeout) {
    static int (*real)(int, struct mmsghdr*, unsigned int, int, struct timespec*);
    if (!real)
        real = (int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*))dlsym(
            RTLD_NEXT, "recvmmsg");
    const int n = real(fd, v, count, flags, timeout);
    for (int i = 0; i < n; ++i)
        shift_stamps(&v[i].msg_hdr);
    return n;
}
