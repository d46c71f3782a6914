// The order in which datagrams of two sockets are handed on: the kernel's receive times, since
// neither socket knows what waits on the other. Pure logic, for the receiving thread.
//
// The kernel stamps with the wall clock (CLOCK_REALTIME), which a time service may step, forward
// or back, between a command and the datagrams around it. Wall clock less monotonic clock holds
// still while the clock is slewed (both run at the slewed rate) and jumps only when it is
// stepped: so a stamp, less the difference in force when it was taken, is a monotonic time, and
// monotonic times keep their order across a step.
#pragma once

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

// The monotonic time of a wall-clock stamp taken no later than readAt (monotonic), given the
// epochs oldest first: the newest epoch that places the stamp within itself and not after
// readAt. A step longer than the time between the two samples around it leaves one epoch that
// fits, so the answer is exact; only a shorter step leaves two, and the newer is taken (an error
// below the step's own length). 0 (unknown) stays 0.
int64_t MonotonicStamp(int64_t stamp, const std::vector<SClockEpoch>& epochs, int64_t readAt);

// The epochs as the receiving thread samples them, once a round.
class CClockEpochs {
  public:
    // A difference that moved more than this between two samples was stepped; a sample whose
    // two wall-clock readings lie further apart than kSampleSpreadNs (the thread was preempted
    // between them) is passed over.
    static constexpr int64_t kStepNs = 1000000;
    static constexpr int64_t kSampleSpreadNs = 100000;
    // Epochs kept after the one in force: a stamp waits in a socket for a round or two.
    static constexpr std::size_t kKept = 8;

    // realBefore, mono, realAfter: the wall clock, the monotonic clock and the wall clock again,
    // read one after the other.
    void Sample(int64_t realBefore, int64_t mono, int64_t realAfter);
    // The monotonic time of a stamp taken before the last sample.
    int64_t ToMonotonic(int64_t stamp) const { return MonotonicStamp(stamp, m_epochs, m_readAt); }
    // True once a step was seen (and its epochs are still kept).
    bool Stepped() const { return m_epochs.size() > 1; }

  private:
    std::vector<SClockEpoch> m_epochs; // oldest first; the last is in force
    int64_t m_lastMono = 0;            // the last sample taken's monotonic time
    int64_t m_readAt = 0;              // the last sample's, taken or passed over
};
