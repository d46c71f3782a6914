// Root of the state-machine classes: what any thread may call on a machine.
#pragma once

#include "fsm/ORMSignal.h"

#include <cstddef>

class CFsmBase {
  public:
    virtual ~CFsmBase() = default;
    // Hands a signal to the machine; external true puts it at the back of the external queue,
    // false at its front. Ownership of the signal and its buffer passes to the machine.
    virtual void Input(CORMSignal*& signal, bool external) = 0;
    // Hands count signals over at the back of the external queue, in their order, as one
    // hand-over; null entries are skipped. The machine owns them from then on.
    // Items refused for want of room, counted at this point of the external queue as a signal
    // with the id whose m_count holds them (here one signal each time).
    virtual void InputTally(int32_t id, uint32_t count) {
        if (count == 0)
            return;
        auto* tally = new CORMSignal(id, nullptr, 0);
        tally->m_count = count;
        Input(tally, true);
    }
    virtual void InputBatch(CORMSignal* const* signals, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            CORMSignal* signal = signals[i];
            if (signal)
                Input(signal, true);
        }
    }
};
