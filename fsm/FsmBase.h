// Root of the state-machine classes: what any thread may call on a machine.
#pragma once

#include "fsm/ORMSignal.h"

class CFsmBase {
  public:
    virtual ~CFsmBase() = default;
    // Hands a signal to the machine; external true puts it at the back of the external queue,
    // false at its front. Ownership of the signal and its buffer passes to the machine.
    virtual void Input(CORMSignal*& signal, bool external) = 0;
};
