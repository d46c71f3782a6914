// The order in which datagrams of two sockets are handed on: the kernel's receive times, since
// neither socket knows what waits on the other. Pure logic, for the receiving thread.
//
// The kernel stamps with the wall clock (CLOCK_REALTIME), which a time service may step, forward
// or back, between a command and the datagrams around it. Wall clock less monotonic clock holds
// still while the clock is slewed (both run at the slewed rate) and jumps only when it is
// stepped: so a stamp, less the difference in force when it was taken, is a monotonic time, and
// monotonic times keep their order across a step.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

// One step of a hand-over: a command or a datagram, by its index in the caller's lists.
struct SArrival {
    bool command;      // from the command list, else from the datagram list
    std::size_t index; // in that list
};

// Plans the hand-over of datagrams (in socket order, received at dataTimes) and of commands
// (received at commandTimes, taken off their socket before these datagrams were taken off
// theirs, so every datagram received before them is among these). Each command goes after every
// datagram received up to its time and before the rest; datagrams keep their socket order. Of
// the datagrams after the last command, only those received before holdFrom go: holdFrom is the
// time of the first command taken after them, before which datagrams may still be waiting on
// their socket. Returns how many datagrams the plan holds: the first ones of the list.
std::size_t PlanArrivalOrder(const int64_t* dataTimes, std::size_t dataCount,
                             const int64_t* commandTimes, std::size_t commandCount,
                             int64_t holdFrom, std::vector<SArrival>& plan);

// One stretch of time with one difference between the wall clock and the monotonic clock.
struct SClockEpoch {
    int64_t offset; // wall clock less monotonic clock, nanoseconds
    int64_t from;   // monotonic: the earliest it may have begun (the sample before its step)
    int64_t to;     // monotonic: the latest it may have held (the sample after the next step)
};

// Where one socket stands on the clocks. Arrival on a socket is first in, first out: the
// monotonic times of its stamps never go back, and neither does their epoch.
struct SSocketClock {
    uint64_t epoch = 0;        // the epoch of its last stamp, counted from the first ever seen
    int64_t floor = INT64_MIN; // monotonic: no stamp still to come from it lies before this
};

// Two readings of one sample lie at most this far apart (the thread was not preempted between
// them); a time computed from a sample is as uncertain.
constexpr int64_t kSampleSpreadNs = 100000;

// The monotonic time of a wall-clock stamp read from socket no later than readAt (monotonic),
// given the epochs oldest first, the first of them counted firstIndex. The stamp stays in the
// socket's epoch while it fits there (within the epoch, not before the socket's floor, not after
// readAt) and moves to the first later epoch it fits only when it does not: a datagram that
// waited in its socket across a step keeps the epoch it was received in, and the socket's order
// tells a stamp after a step back from one before it. A stamp no epoch fits (a step too small to
// be one, an unknown stamp) is placed by the socket's order: its time in the socket's epoch, but
// not before the floor nor after readAt. Moves the socket's epoch and floor on.
int64_t PlaceStamp(int64_t stamp, const std::vector<SClockEpoch>& epochs, uint64_t firstIndex,
                   int64_t readAt, SSocketClock& socket);

// The epochs as the receiving thread samples them, once a round.
class CClockEpochs {
  public:
    // A difference that moved more than this between two samples was stepped; a sample whose
    // two wall-clock readings lie further apart than kSampleSpreadNs (the thread was preempted
    // between them) is passed over.
    static constexpr int64_t kStepNs = 1000000;
    // Epochs kept after the one in force: a stamp waits in a socket for a round or two.
    static constexpr std::size_t kKept = 8;

    // realBefore, mono, realAfter: the wall clock, the monotonic clock and the wall clock again,
    // read one after the other.
    void Sample(int64_t realBefore, int64_t mono, int64_t realAfter);
    // The monotonic time of a stamp read from socket before the last sample (see PlaceStamp).
    int64_t Place(int64_t stamp, SSocketClock& socket) const {
        return PlaceStamp(stamp, m_epochs, m_firstIndex, m_readAt, socket);
    }
    // The monotonic time of the last sample (INT64_MIN before the first).
    int64_t LastRead() const { return m_epochs.empty() ? INT64_MIN : m_readAt; }
    // True once a step was seen (and its epochs are still kept).
    bool Stepped() const { return m_epochs.size() > 1; }

  private:
    std::vector<SClockEpoch> m_epochs; // oldest first; the last is in force
    uint64_t m_firstIndex = 0;         // epochs dropped from the front so far
    int64_t m_lastMono = 0;            // the last sample taken's monotonic time
    int64_t m_readAt = 0;              // the last sample's, taken or passed over
};

// The receiving thread's clocks: the epochs, and where its two sockets stand on them.
class CArrivalClocks {
  public:
    // Once a round, after the sockets are read and before what they gave is placed. dataEmptied:
    // the round's receive took everything the data socket held (the command socket is emptied
    // every round).
    void Sample(int64_t realBefore, int64_t mono, int64_t realAfter, bool dataEmptied);
    // The monotonic times of stamps read from either socket since the last sample, in the
    // socket's order (see PlaceStamp).
    int64_t PlaceDatagram(int64_t stamp) const { return m_epochs.Place(stamp, m_data); }
    int64_t PlaceCommand(int64_t stamp) const { return m_epochs.Place(stamp, m_commands); }

  private:
    CClockEpochs m_epochs;                      // wall clock against monotonic clock
    mutable SSocketClock m_data;                // the data socket's place on it
    mutable SSocketClock m_commands;            // the command socket's
    int64_t m_dataEmptiedAfter = INT64_MIN;     // the last round emptied the data socket in a
                                                // receive after this time (monotonic)
    int64_t m_commandsEmptiedAfter = INT64_MIN; // the same for the command socket
};
