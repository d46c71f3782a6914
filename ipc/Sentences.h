// Command sentences ("$VTORM,<number>,<fields>\n\r", one per UDP datagram): reading received ones
// into signals, reading the start fields, building and sending the ones the logger makes.
#pragma once

#include "fsm/FsmBase.h"
#include "fsm/SignalNames.h"
#include "ipc/Callbacks.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CDatagramPool;

// Where a command came among the data socket's drops, as cumulative counts: after the count
// was earliest and before it was latest. The reader looks for commands between receives of
// datagrams, so what the socket dropped between two looks cannot be placed more closely.
struct SDropBracket {
    uint64_t earliest = 0;
    uint64_t latest = 0;
};

// The count a command is marked with: a start counts from the earliest its command can have
// come, every other command up to the latest. So no drop within a recording goes uncounted;
// a few from just outside it may count.
constexpr uint64_t DropsForCommand(int32_t signalId, const SDropBracket& drops) {
    return signalId == sig::VTORM_180 ? drops.earliest : drops.latest;
}

// The command receiver's callback: one signal (id 50000 + number, a copy of the whole datagram)
// into controller.Input(sig, true). A datagram that is not a readable "$VTORM" sentence, or whose
// number gives no usable signal id, is dropped with a warning text for trace (which may be empty).
// With drops known, the signal's m_count is CommandDropMark(DropsForCommand(id, *drops)).
// True when a signal was put.
bool ReadSentence(CFsmBase& controller, const unsigned char* data, std::size_t count,
                  const TextCallback& trace, const SDropBracket* drops = nullptr);

// The signal id of a command datagram as ReadSentence reads it; 0 when it gives none.
int32_t CommandSignalId(const unsigned char* data, std::size_t count);

// A command signal's m_count: the kernel's cumulative drop count of the data socket at the
// command's place among the datagrams (its low 31 bits, bit 31 set to say it is known), so that
// the job thread, however far behind, tells drops before the command from those after.
constexpr uint32_t CommandDropMark(uint64_t drops) {
    return 0x80000000u | static_cast<uint32_t>(drops & 0x7fffffffu);
}
// True for an m_count that is a mark.
constexpr bool HasDropMark(uint32_t count) {
    return (count & 0x80000000u) != 0;
}
// The cumulative count at a mark, given the count now (fewer than 2^31 drops later); now for a
// signal without a mark.
constexpr uint64_t DropsAtMark(uint32_t mark, uint64_t now) {
    if ((mark & 0x80000000u) == 0)
        return now;
    const uint64_t since = (static_cast<uint32_t>(now) - mark) & 0x7fffffffu;
    return since > now ? now : now - since;
}

// The data receiver's callback: a datagram tagged "#DAX" at bytes 4..7 becomes signal
// SNX_POSITION with a copy of its bytes in controller.Input(sig, true); others are dropped.
void ForwardDatagram(CFsmBase& controller, const unsigned char* data, std::size_t count);

// What a datagram waiting in the queue takes beside its bytes, at most: a run of one, with its
// signal and its run on the heap (each with the allocator's header, in 16-byte steps, never less
// than the allocator's smallest chunk) and its share of the queues' rings (the external queue's
// and the job thread's, each up to twice the signals it holds). A longer run takes less per
// datagram. The pool charges it to the limit.
constexpr std::size_t HeapBytes(std::size_t bytes) {
    const std::size_t chunk = (bytes + sizeof(std::size_t) + 15) & ~std::size_t{15};
    return chunk < 4 * sizeof(std::size_t) ? 4 * sizeof(std::size_t) : chunk;
}
constexpr std::size_t kQueuedDatagramOverhead = HeapBytes(sizeof(CORMSignal)) +
                                                HeapBytes(CDatagramRun::BytesFor(1)) +
                                                4 * sizeof(void*);

// The data receiver's batch callback: the datagrams of the batch tagged "#DAX" travel as runs of
// up to 64, each one signal SNX_POSITION carrying their pool buffers (no copy), admitted by the
// pool while its limit allows, one hand-over per run. Tagged datagrams that the pool refuses,
// or that arrived when it had no buffer free (pooled false), count as the pool's refusals and go
// on behind their run as a tally (sig::DATAGRAMS_REFUSED): a loss only where the state machine
// would have logged them. times, when given, are the datagrams' receive times (wall clock, ns),
// which travel with them.
void ForwardDatagrams(CFsmBase& controller, CDatagramPool& pool, unsigned char** buffers,
                      const std::size_t* lengths, std::size_t count, bool pooled,
                      const int64_t* times = nullptr);

// Fields 3..5 of a start sentence (180); an empty or missing field leaves its has* false so the
// caller falls back to its token.
struct SStartFields {
    bool hasDirectory = false; // field 3 was given
    std::string directory;     // log directory, as sent
    bool hasPattern = false;   // field 4 was given
    std::string pattern;       // file-name pattern, as sent
    bool hasInterval = false;  // field 5 was given
    int32_t interval = 0;      // minutes between new files; a field without digits gives 0
};

// Reads the start fields from a signal's bytes (not terminated; a zero byte ends the text).
SStartFields ReadStartFields(const unsigned char* data, std::size_t count);

// "$VTORM,180,<dir>,<pattern>,<interval>,<port>\n\r"
std::string BuildStartSentence(const std::string& dir, const std::string& pattern,
                               const std::string& interval, const std::string& port);

// "$VTORM,183,<word>\n\r"
std::string BuildStatusSentence(const std::string& word);

// Sends message as one datagram with a socket of its own. With port 0 and a ':' in endpoint, the
// endpoint is "host:port"; otherwise it is the host and port is the port. The host is a numeric
// address (IPv6 or dotted IPv4). True when the system took the datagram.
bool SendDatagram(const std::string& message, const std::string& endpoint, uint16_t port);

// Sends the sentence's exact bytes to "host:port"; a failure is neither reported nor repeated.
void SendSentence(const std::string& sentence, const std::string& endpoint);
