// Signals of the state machines. A signal and its data buffer live on the heap; whoever holds the
// signal owns both. Destroying a signal never frees its data buffer: the handling job does that.
#pragma once

#include <cstdint>

// Base of every signal: an id that selects the transition and the controller that made it.
class CFsmSignal {
  public:
    explicit CFsmSignal(int32_t signalId, void* sender = nullptr)
        : m_signalId(signalId), m_sender(sender) {}
    virtual ~CFsmSignal() = default;

    int32_t GetSignalId() const { return m_signalId; }
    void* GetSender() const { return m_sender; }
    void SetSender(void* sender) { m_sender = sender; }

  protected:
    int32_t m_signalId; // selects the transition
    void* m_sender;     // controller that made or received the signal; never read by the logger
};

// One entry of a timer list; its own id is always -2.
class CFsmTimeSignal : public CFsmSignal {
  public:
    static constexpr int32_t kTimeoutId = -2;

    CFsmTimeSignal(int32_t timerSignal, int32_t delayMs, unsigned char* data, int32_t dataLength)
        : CFsmSignal(kTimeoutId), m_timerSignal(timerSignal), m_remaining(delayMs),
          m_dataLength(dataLength), m_data(data) {}
    // Leaves the buffer alone: whoever discards an entry frees its buffer first.
    ~CFsmTimeSignal() override {
        m_dataLength = 0;
        m_data = nullptr;
    }

    int32_t m_timerSignal; // id delivered on expiry; also names the timer
    int32_t m_remaining;   // milliseconds still to run
    int32_t m_dataLength;  // length of m_data
    unsigned char* m_data; // handed to the delivered signal; owned by the entry
};
