#include "logger/MetricsWriter.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

struct CMetricsWriter::SShared {
    std::string path;
    std::function<SMetricsFigures()> figures;
    std::function<uint64_t()> received;
    std::function<void(const std::string&)> trace;

    std::mutex mutex; // guards the flags below
    std::condition_variable wake;
    bool stop = false;      // the last write is due, then the end
    bool writeSoon = false; // a write is due now
    bool done = false;      // the thread has ended its loop
    bool abandoned = false; // Stop gave up waiting: the owner may be gone

    // The thread's own.
    bool havePrevious = false; // a write before this one gives the rate's start
    Clock::time_point previousTime;
    uint64_t previousWritten = 0;
    uint64_t previousBytes = 0;
    uint64_t lastReceived = 0;   // received count when it last changed
    double lastDatagramTime = 0; // Unix time it was seen to change
    int failing = 0;             // errno of the last failed write, 0 after a good one

    // The calls into the owner (figures, received, trace) are made under mutex, and none once
    // Stop has left the thread behind; the file system is used outside it.
    void NoteReceived() {
        const uint64_t count = received();
        if (count == lastReceived)
            return;
        lastReceived = count;
        lastDatagramTime =
            static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    }

    // Called and returns with lock held; false when Stop has left the thread behind meanwhile.
    bool WriteOnce(std::unique_lock<std::mutex>& lock) {
        NoteReceived();
        SMetricsFigures f = figures();
        f.lastDatagramTime = lastDatagramTime;
        lock.unlock();
        const Clock::time_point now = Clock::now();
        if (havePrevious) {
            const double seconds = std::chrono::duration<double>(now - previousTime).count();
            if (seconds > 0) {
                f.intervalSeconds = seconds;
                f.writtenPerSecond = double(f.written - previousWritten) / seconds;
                f.bytesPerSecond = double(f.bytesWritten - previousBytes) / seconds;
            }
        }
        havePrevious = true;
        previousTime = now;
        previousWritten = f.written;
        previousBytes = f.bytesWritten;
        // Only a directory that exists: a data disk that is not mounted would otherwise show the
        // space of the root file system under its mount point.
        if (!f.logDirectory.empty())
            f.freeKnown = platform::AvailableBytes(f.logDirectory, &f.freeBytes, false) == 0;

        int err = platform::ReplaceFileText(path, MetricsText(f));
        if (err == ENOENT) { // a directory of its own, given with -metrics, not made yet
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos && slash > 0 &&
                platform::MakeDirectories(path.substr(0, slash)))
                err = platform::ReplaceFileText(path, MetricsText(f));
        }
        lock.lock();
        if (abandoned)
            return false;
        if (err != 0 && failing == 0) {
            char text[256];
            trace("\n\tWARNING: Not able to write the metrics file " + path + ": " +
                  strerror_r(err, text, sizeof text) + "; trying again every " +
                  std::to_string(kPeriod.count()) + " s.");
        } else if (err == 0 && failing != 0) {
            trace("\n\tThe metrics file " + path + " is written again.");
        }
        failing = err;
        return true;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        Clock::time_point nextWrite = Clock::now();
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (stop || writeSoon || now >= nextWrite) {
                const bool last = stop;
                writeSoon = false;
                if (!WriteOnce(lock) || last)
                    break;
                nextWrite = Clock::now() + kPeriod;
                continue;
            }
            NoteReceived();
            const Clock::time_point until = std::min(nextWrite, now + std::chrono::seconds(1));
            wake.wait_until(lock, until, [this] { return stop || writeSoon; });
        }
        done = true;
        wake.notify_all();
    }
};

CMetricsWriter::CMetricsWriter(std::string nativePath, std::function<SMetricsFigures()> figures,
                               std::function<uint64_t()> received,
                               std::function<void(const std::string&)> trace)
    : m_path(std::move(nativePath)), m_shared(std::make_shared<SShared>()) {
    m_shared->path = m_path;
    m_shared->figures = std::move(figures);
    m_shared->received = std::move(received);
    m_shared->trace = std::move(trace);
}

CMetricsWriter::~CMetricsWriter() {
    Stop();
}

void CMetricsWriter::Start() {
    if (m_thread.joinable())
        return;
    std::shared_ptr<SShared> shared = m_shared;
    m_thread = std::thread([shared] { shared->Run(); });
}

void CMetricsWriter::WriteSoon() {
    {
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        m_shared->writeSoon = true;
    }
    m_shared->wake.notify_all();
}

void CMetricsWriter::Stop() {
    if (!m_thread.joinable())
        return;
    bool done;
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake.notify_all();
        done = m_shared->wake.wait_for(lock, kLastWriteWait, [this] { return m_shared->done; });
        // Stuck on the file system: once back, it calls nothing of its owner's any more.
        m_shared->abandoned = !done;
    }
    if (done) {
        m_thread.join();
        return;
    }
    m_thread.detach();
    m_shared->trace("\n\tWARNING: The metrics file " + m_path +
                    " was not written at the end: its disk does not answer.");
}
