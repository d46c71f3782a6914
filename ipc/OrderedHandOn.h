// The receiving thread's bookkeeping of order across its two sockets: the command sentences it
// has taken but not yet placed among the datagrams, and when each can be placed.
#pragma once

#include "ipc/ArrivalOrder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CPooledBatch;

// A command sentence taken off its socket.
struct SCommandSentence {
    int64_t at = 0;                  // when the kernel received it
    std::vector<unsigned char> data; // its bytes
    uint64_t dropsEarliest = 0;      // the serving data receiver's kernel drops before it came
    uint64_t dropsLatest = 0;        // and after (see CUdpReceiver::KernelDropsAtCommand)
};

class COrderedHandOn {
  public:
    // Where the commands taken after the last receive of datagrams go.
    std::vector<SCommandSentence>& Taken() { return m_taken; }
    // True while a command waits to be placed: the data socket must be read again at once.
    bool Carrying() const { return !m_carried.empty(); }
    // True while a command taken, this round or before, is not placed yet.
    bool Unplaced() const { return !m_carried.empty() || !m_taken.empty(); }
    // The clocks, read once a round after the sockets and before HandOn (see CClockEpochs):
    // receive stamps are placed on the monotonic clock, which no step of the wall clock moves.
    // dataEmptied: this round's receive took everything the data socket held (the command
    // socket is emptied every round), so what it holds next came after the last sample.
    void SampleClocks(int64_t realBefore, int64_t mono, int64_t realAfter, bool dataEmptied) {
        m_clock.Sample(realBefore, mono, realAfter, dataEmptied);
    }

    // Hands on the datagrams in hand and the carried commands that can be placed, in their order
    // of arrival: datagrams in runs (first, count in hand), commands one by one. A command taken
    // after a receive can only be placed after the next one: then every datagram received before
    // it is in hand, if that receive emptied the socket (drained) or took a later datagram.
    // Datagrams received after a command not yet placed are held in hand.
    void HandOn(CPooledBatch& batch, bool drained,
                const std::function<void(std::size_t, std::size_t)>& run,
                const std::function<void(const SCommandSentence&)>& command);

    // Hands nothing on for now: places this round's stamps, as HandOn does, and carries the
    // commands taken, for a later HandOn.
    void Hold(CPooledBatch& batch);

  private:
    // Puts the stamps of the datagrams new in hand and of the commands taken on the monotonic
    // clock.
    void PlaceStamps(CPooledBatch& batch);

    CArrivalClocks m_clock;                  // wall clock against monotonic clock
    std::vector<SCommandSentence> m_carried; // taken before the last receive, not yet placed;
                                             // their times monotonic
    std::vector<SCommandSentence> m_taken;   // taken after the last receive
    std::vector<SArrival> m_plan;            // reused by every hand-over
    std::vector<int64_t> m_commandTimes;     // the same
    std::vector<int64_t> m_dataTimes;        // times of the datagrams in hand, monotonic
};
