// Optional input-rate monitor: counts the datagrams the controller logs and, once per window,
// reports a received rate below the configured share of the expected rate as INPUT_FREQ_REPORT.
#pragma once

#include <ace/Semaphore.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CFsmBase;

// Data of an INPUT_FREQ_REPORT signal.
struct SRateReport {
    double expectedHz; // expected rate
    double receivedHz; // rate measured over the last window
    int32_t percent;   // the share of the expected rate below which a report is made
};

class CRateMonitor {
  public:
    CRateMonitor(CFsmBase& controller, double expectedHz, int32_t percent, int32_t windowMs);
    // Stops and joins the monitor's thread.
    virtual ~CRateMonitor();
    CRateMonitor(const CRateMonitor&) = delete;
    CRateMonitor& operator=(const CRateMonitor&) = delete;

    // One datagram logged (called on the job thread).
    void Count();

    // The report for a window with count datagrams over elapsedSeconds, or false when the rate
    // is at or above the threshold.
    static bool Evaluate(double expectedHz, int32_t percent, int32_t count, double elapsedSeconds,
                         SRateReport* report);

  private:
    void Run();

    CFsmBase& m_controller;          // receives the reports through Input
    const double m_expectedHz;       // expected rate
    const int32_t m_percent;         // threshold share of the expected rate
    const std::chrono::milliseconds m_window;  // measuring window
    ACE_Semaphore m_semaphore{1};    // guards m_count
    int32_t m_count = 0;             // datagrams counted in the current window
    std::mutex m_stopMutex;          // guards m_stop
    std::condition_variable m_stopCv; // wakes the thread for shutdown
    bool m_stop = false;             // the thread should end
    std::thread m_thread;            // measures and reports
};
