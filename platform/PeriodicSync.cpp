#include "platform/PeriodicSync.h"

#include "platform/RecordFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

PeriodicSync::PeriodicSync(std::chrono::milliseconds period)
    : m_period(period), m_thread([this] { Run(); }) {}

PeriodicSync::~PeriodicSync() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_incoming >= 0)
        ::close(m_incoming);
}

void PeriodicSync::SetPeriod(std::chrono::milliseconds period) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_period = period;
    }
    m_wake.notify_all();
}

int PeriodicSync::Follow(int fd, const std::string& nativePath) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    int unused = -1;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        unused = m_incoming; // handed over but never taken: nobody else holds it
        m_incoming = copy;
        m_incomingPath = nativePath;
        m_replace = true;
        m_followedAt = Clock::now();
        // Counted per file: the syncer reads them under this lock, never across a Follow.
        m_sequence.store(m_sequence.load(std::memory_order_relaxed) + 2,
                         std::memory_order_relaxed);
        m_records.store(0, std::memory_order_relaxed);
        m_bytes.store(0, std::memory_order_relaxed);
    }
    if (unused >= 0)
        ::close(unused);
    m_wake.notify_all();
    return 0;
}

void PeriodicSync::Drop() {
    int unused = -1;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        unused = m_incoming;
        m_incoming = -1;
        m_replace = true;
    }
    if (unused >= 0)
        ::close(unused);
    m_wake.notify_all();
}

void PeriodicSync::Written(uint64_t& records, uint64_t& bytes) const {
    for (;;) {
        // Acquire loads of the pair keep the second look at the count after them.
        const uint64_t before = m_sequence.load(std::memory_order_acquire);
        records = m_records.load(std::memory_order_acquire);
        bytes = m_bytes.load(std::memory_order_acquire);
        if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before)
            return;
    }
}

PeriodicSync::SFigures PeriodicSync::Figures() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_figures;
}

void PeriodicSync::Run() {
    int fd = -1;      // the followed file's duplicate, closed only here
    std::string path; // its path, for the directory sync
    bool directoryDue = false;
    bool directoryOk = false; // the followed file's name is durable
    uint64_t synced = 0;      // the writer's count at the last data sync
    Clock::time_point next = Clock::now();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_replace) {
            const int old = fd;
            fd = m_incoming;
            path = m_incomingPath;
            m_incoming = -1;
            m_replace = false;
            directoryDue = fd >= 0;
            directoryOk = false;
            // Nothing of the new file is synced yet, also what was written before this thread
            // looked: its first record is synced a period after the file was followed.
            synced = 0;
            next = m_followedAt + m_period;
            lock.unlock();
            if (old >= 0)
                ::close(old);
            lock.lock();
            continue;
        }
        if (directoryDue) {
            // The new name first: data of a file without a durable name is lost with it.
            directoryDue = false;
            lock.unlock();
            if (m_naming)
                m_naming(fd);
            const int err = SyncParentDirectory(path);
            lock.lock();
            ++m_figures.directorySyncs;
            directoryOk = err == 0;
            if (err) {
                ++m_figures.failures;
                m_figures.lastError = err;
            }
            continue;
        }
        if (fd < 0 || m_period.count() <= 0) {
            m_wake.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now < next) {
            m_wake.wait_until(lock, next);
            continue;
        }
        // A sync that takes longer than the period is followed by the next at once.
        next = now + m_period;
        uint64_t written = 0, bytes = 0;
        Written(written, bytes); // under the lock: no Follow in between
        if (written == synced)
            continue;
        lock.unlock();
        const int err = ::fdatasync(fd) == 0 ? 0 : errno;
        const Clock::duration took = Clock::now() - now;
        // Durable only with its name: a file whose directory sync failed may be lost whole.
        if (err == 0 && directoryOk && m_durable)
            m_durable(fd, bytes, written);
        lock.lock();
        synced = written;
        ++m_figures.dataSyncs;
        if (took > m_figures.longest)
            m_figures.longest = took;
        if (err) {
            ++m_figures.failures;
            m_figures.lastError = err;
        }
    }
    lock.unlock();
    if (fd >= 0)
        ::close(fd);
}

} // namespace platform
