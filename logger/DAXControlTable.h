// The logger's state table: one transition list per state, in state-number order.
#pragma once

#include "fsm/Fsm.h"
#include "fsm/ORMSignal.h"

class CDAXControl;

using DAXState = SFsmState<CDAXControl, CORMSignal>;
using DAXTransition = SFsmTransition<CDAXControl, CORMSignal>;

// Row k-1 describes state k (IDLE = 1 ... DBERROR = 6).
extern const DAXState gDAXStateTable[];
