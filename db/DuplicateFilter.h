// Suppression of repeated system messages: per number, one arrivedMessages row per window.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Decides the millisecSinceMidnight of each arrivedMessages row, or that none is written.
class CDuplicateFilter {
  public:
    // Registers a known message number with no row yet and a blank text.
    void preload(int32_t number);

    // Window length in milliseconds; 0 (the start) lets every repeat through.
    void setWindow(int32_t milliseconds) { m_window = milliseconds; }

    // The time key for a message at t milliseconds since midnight, or 0 when it repeats the
    // number within the window (time-only, or with the same text). A written key becomes the
    // reference of its number.
    int32_t admit(int32_t t, int32_t number, const std::string& text, bool timeOnly);

  private:
    int32_t m_lastArrived = 0;                 // key of the last row written
    int32_t m_lastRaised = 0;                  // the time it was raised at (before any bump)
    std::map<int32_t, int32_t> m_lastTime;     // per number, key of its last row; 0 = none
    std::map<int32_t, std::string> m_lastText; // per number, text last logged with it
    int32_t m_window = 0;                      // duplicate window in milliseconds
};
