/*
 * Measures the logging rate on its own thread. Count bumps a counter under a semaphore. Once per
 * window, Run takes and zeroes that counter, turns it into a rate over the time that really
 * passed, and signals the controller when Evaluate finds the rate too low. The destructor ends the
 * loop through the stop flag.
 */
#include "logger/RateMonitor.h"

#include "fsm/FsmBase.h"
#include "fsm/SignalNames.h"

// A window of zero or less falls back to 1000 ms.
CRateMonitor::CRateMonitor(CFsmBase& controller, double expectedHz, int32_t percent,
                           int32_t windowMs)
    : m_controller(controller), m_expectedHz(expectedHz), m_percent(percent),
      m_window(windowMs > 0 ? windowMs : 1000) {
    m_thread = std::thread([this] { Run(); });
}

CRateMonitor::~CRateMonitor() {
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CRateMonitor::Count() {
    m_semaphore.acquire();
    ++m_count;
    m_semaphore.release();
}

bool CRateMonitor::Evaluate(double expectedHz, int32_t percent, int32_t count,
                            double elapsedSeconds, SRateReport* report) {
    if (expectedHz <= 0 || elapsedSeconds <= 0)
        return false;
    double received = count / elapsedSeconds;
    // Example: 100 Hz expected at 80 percent with 70 datagrams in 1 s gives 7000 < 8000, so a
    // report is made.
    if (received * 100.0 >= expectedHz * percent)
        return false;
    *report = SRateReport{expectedHz, received, percent};
    return true;
}

void CRateMonitor::Run() {
    auto windowStart = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_stopMutex);
    while (!m_stopCv.wait_for(lock, m_window, [this] { return m_stop; })) {
        auto now = std::chrono::steady_clock::now();
        m_semaphore.acquire();
        int32_t count = m_count;
        m_count = 0;
        m_semaphore.release();
        // Elapsed is the real time since the last pass, so a late wake-up does not inflate the
        // rate.
        double elapsed = std::chrono::duration<double>(now - windowStart).count();
        windowStart = now;
        SRateReport report{};
        if (!Evaluate(m_expectedHz, m_percent, count, elapsed, &report))
            continue;
        auto* signal = new CORMSignal(sig::INPUT_FREQ_REPORT, &m_controller,
                                      CORMSignal::CopyData(&report, sizeof report),
                                      static_cast<int32_t>(sizeof report));
        m_controller.Input(signal, true);
    }
}
