// Publishes the logger's counters: a thread of its own replaces the metrics file every few
// seconds and when asked, so that neither the receiving thread nor the job thread ever waits for
// the disk under it; a stalled disk there stalls only this thread.
#pragma once

#include "logger/MetricsText.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class CMetricsWriter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{5};
    // How long the last write at the end may take before the process goes on without it.
    static constexpr std::chrono::seconds kLastWriteWait{3};

    // figures: the counters (called on the writer's thread; may look at the file system);
    // received: the received-datagram count alone, read every second to time the last datagram;
    // trace: a failed write (the first of a run of failures) and the recovery.
    CMetricsWriter(std::string nativePath, std::function<SMetricsFigures()> figures,
                   std::function<uint64_t()> received,
                   std::function<void(const std::string&)> trace);
    // Stop.
    ~CMetricsWriter();
    CMetricsWriter(const CMetricsWriter&) = delete;
    CMetricsWriter& operator=(const CMetricsWriter&) = delete;

    // Writes at once, then every kPeriod.
    void Start();
    // Asks for a write now (logging stopped); returns at once.
    void WriteSoon();
    // The last write, then the thread ends. Waits kLastWriteWait at most: a thread stuck on a
    // stalled disk is left behind, and touches nothing of its owner's when it comes back.
    void Stop();

    const std::string& Path() const { return m_path; }

  private:
    struct SShared;
    std::string m_path;                // native path of the metrics file
    std::shared_ptr<SShared> m_shared; // what the thread uses, kept alive by it too
    std::thread m_thread;              // writes the file
};
