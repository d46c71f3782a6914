/*
 * Holds the controller's state table, one transition array per state. Each array's head row gives
 * the number of rows after it, the state to stay in and the job to run when no row matches. Here
 * that job is always JobDisregardSig. The other rows are searched in order, and the first signal
 * that matches picks the next state and the job. In every state, VTORM_24 goes to IDLE through
 * JobTerminate, and RECORDING_SEALED runs JobRecordingSealed without a change of state.
 */
#include "logger/DAXControlTable.h"

#include "fsm/SignalNames.h"
#include "logger/DAXControl.h"

namespace {

// clang-format off

using C = CDAXControl;
using namespace sig;

// Row 0: number of rows that follow, default next state, default job.
// Rows are searched in order; the first match wins.

const DAXTransition kIdle[] = {
    {4,                 C::IDLE,           &C::JobDisregardSig},
    {VTORM_6,           C::DBINIT,         &C::JobReadDB},
    {VTORM_15,          C::IDLE,           &C::JobIgnoreSig},
    {RECORDING_SEALED,  C::IDLE,           &C::JobRecordingSealed},
    {VTORM_24,          C::IDLE,           &C::JobTerminate},
};

// VTORM_180 or VTORM_181 arriving while the read runs goes through Save to WAIT_LOGGING, as
// DB_READ_COMPL does. A read error parks the controller in DBERROR.
const DAXTransition kDbInit[] = {
    {7,                 C::DBINIT,         &C::JobDisregardSig},
    {DB_READ_COMPL,     C::WAIT_LOGGING,   &C::JobWaitLogging},
    {DB_READ_ERROR,     C::DBERROR,        &C::JobReadDBError},
    {VTORM_180,         C::WAIT_LOGGING,   &C::Save},
    {VTORM_181,         C::WAIT_LOGGING,   &C::Save},
    {VTORM_15,          C::DBINIT,         &C::JobIgnoreSig},
    {RECORDING_SEALED,  C::DBINIT,         &C::JobRecordingSealed},
    {VTORM_24,          C::IDLE,           &C::JobTerminate},
};

// Only VTORM_180 leads on to PREP_LOGGING. VTORM_6 goes back to DBINIT for a fresh read.
const DAXTransition kWaitLogging[] = {
    {7,                 C::WAIT_LOGGING,   &C::JobDisregardSig},
    {VTORM_180,         C::PREP_LOGGING,   &C::JobPrepLogging},
    {VTORM_181,         C::WAIT_LOGGING,   &C::JobDisregardSig},
    {VTORM_15,          C::WAIT_LOGGING,   &C::JobIgnoreSig},
    {VTORM_6,           C::DBINIT,         &C::JobReadDB},
    {INPUT_FREQ_REPORT, C::WAIT_LOGGING,   &C::JobInputFreqReport},
    {RECORDING_SEALED,  C::WAIT_LOGGING,   &C::JobRecordingSealed},
    {VTORM_24,          C::IDLE,           &C::JobTerminate},
};

// SNX_POSITION or OPEN_RESUMED enters ACTIVE_LOGGING. VTORM_6 reads the database without leaving
// this state, and either read result then drops back to WAIT_LOGGING. The head count, 15, equals
// the rows below and must be raised with each added row.
const DAXTransition kPrepLogging[] = {
    {15,                C::PREP_LOGGING,   &C::JobDisregardSig},
    {SNX_POSITION,      C::ACTIVE_LOGGING, &C::JobStartLogging},
    {OPEN_RESUMED,      C::ACTIVE_LOGGING, &C::JobOpenResumed},
    {DATAGRAMS_REFUSED, C::PREP_LOGGING,   &C::JobCountRefused},
    {VTORM_181,         C::WAIT_LOGGING,   &C::JobStopPrep},
    {VTORM_180,         C::PREP_LOGGING,   &C::JobPrepLogging},
    {WAIT_DATA_TIMEOUT, C::PREP_LOGGING,   &C::JobCheckInput},
    {NEW_FILE_TIMEOUT,  C::PREP_LOGGING,   &C::JobTimedPrepLogging},
    {CLOCK_BOUNDARY,    C::PREP_LOGGING,   &C::JobClockBoundary},
    {VTORM_15,          C::PREP_LOGGING,   &C::JobIgnoreSig},
    {VTORM_6,           C::PREP_LOGGING,   &C::JobReadDB},
    {DB_READ_COMPL,     C::WAIT_LOGGING,   &C::JobWaitLogging},
    {DB_READ_ERROR,     C::WAIT_LOGGING,   &C::JobWaitLogging},
    {INPUT_FREQ_REPORT, C::PREP_LOGGING,   &C::JobInputFreqReport},
    {RECORDING_SEALED,  C::PREP_LOGGING,   &C::JobRecordingSealed},
    {VTORM_24,          C::IDLE,           &C::JobTerminate},
};

// A new file, whether from VTORM_180 or NEW_FILE_TIMEOUT, returns to PREP_LOGGING, and so do both
// read results. ERROR_NO_LOGFILE and VTORM_181 leave for WAIT_LOGGING.
const DAXTransition kActiveLogging[] = {
    {15,                C::ACTIVE_LOGGING, &C::JobDisregardSig},
    {SNX_POSITION,      C::ACTIVE_LOGGING, &C::JobLog},
    {DATAGRAMS_REFUSED, C::ACTIVE_LOGGING, &C::JobCountRefused},
    {VTORM_180,         C::PREP_LOGGING,   &C::JobNewFile},
    {WAIT_DATA_TIMEOUT, C::ACTIVE_LOGGING, &C::JobCheckInput},
    {NEW_FILE_TIMEOUT,  C::PREP_LOGGING,   &C::JobTimedNewFile},
    {CLOCK_BOUNDARY,    C::ACTIVE_LOGGING, &C::JobClockBoundary},
    {ERROR_NO_LOGFILE,  C::WAIT_LOGGING,   &C::JobNoLogFile},
    {VTORM_181,         C::WAIT_LOGGING,   &C::JobStopLogging},
    {VTORM_15,          C::ACTIVE_LOGGING, &C::JobIgnoreSig},
    {VTORM_6,           C::ACTIVE_LOGGING, &C::JobReadDB},
    {DB_READ_COMPL,     C::PREP_LOGGING,   &C::JobRestartLog},
    {DB_READ_ERROR,     C::PREP_LOGGING,   &C::JobErrRestartLog},
    {INPUT_FREQ_REPORT, C::ACTIVE_LOGGING, &C::JobInputFreqReport},
    {RECORDING_SEALED,  C::ACTIVE_LOGGING, &C::JobRecordingSealed},
    {VTORM_24,          C::IDLE,           &C::JobTerminate},
};

// Nothing but VTORM_24 leads out of DBERROR.
const DAXTransition kDbError[] = {
    {2,                 C::DBERROR,        &C::JobDisregardSig},
    {RECORDING_SEALED,  C::DBERROR,        &C::JobRecordingSealed},
    {VTORM_24,          C::IDLE,           &C::JobTerminate},
};

// clang-format on

} // namespace

// Entry k-1 is state k, so this order must follow the state numbers, IDLE = 1 through DBERROR = 6.
const DAXState gDAXStateTable[] = {
    {kIdle,          "IDLE"},
    {kDbInit,        "DBINIT"},
    {kWaitLogging,   "WAIT_LOGGING"},
    {kPrepLogging,   "PREP_LOGGING"},
    {kActiveLogging, "ACTIVE_LOGGING"},
    {kDbError,       "DBERROR"},
};
