// Output that never holds up the thread that produces it: lines go into a bounded buffer that a
// writer thread of its own empties into the sink. When the buffer is full, lines of lower weight
// (the newest first) give way to a line of higher weight (the debug trace to errors, warnings and
// loss reports, and all of them to the end's account); only a line that finds nothing lighter to
// displace is dropped. Dropped lines are counted, and the count is written where they went
// missing.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// How much a line matters when the buffer is full: a heavier line displaces lighter ones.
enum class LineWeight : uint8_t {
    Debug = 0,  // the trace and its echo: gives way first
    Notice = 1, // notices
    Severe = 2, // errors, warnings and loss reports
    Final = 3   // the end's account and the notes of dropped lines: a flood of errors before
                // the end must not take the room of what the run comes to
};

// One line as it was said: the text, when, by which thread (for a trace layout), its weight.
struct SOutputLine {
    std::string text;
    std::chrono::system_clock::time_point time;
    std::string thread;
    LineWeight weight = LineWeight::Debug;
};

class LineWriter {
  public:
    using Sink = std::function<void(const SOutputLine& line)>;
    // The line that tells of dropped lines, from their count.
    using DropNote = std::function<std::string(uint64_t dropped)>;

    // limitBytes: the most text (with a small charge per line) that may wait. threadName names
    // the writer thread for the system (15 characters at most).
    LineWriter(Sink sink, DropNote note, std::size_t limitBytes, const char* threadName);
    // Writes what waits, for at most kStopWait; a writer stuck in its sink is left behind.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    static constexpr std::chrono::seconds kStopWait{5};
    // After this much text is written and nothing waits, the heap is given back to the system.
    static constexpr std::size_t kTrimBytes = 1 << 20;
    // The most the writer takes out of the buffer at once: what it holds while its sink is stuck
    // can no longer give way, so it is kept to a small part of the buffer.
    static constexpr std::size_t kBatchBytes = 64 << 10;

    // Never waits for the sink: false when the line was dropped (the buffer is full of lines
    // at least as heavy).
    bool Push(SOutputLine line);
    bool Push(std::string text, LineWeight weight = LineWeight::Debug);
    // Waits until every line pushed before the call is written (or has given way), at most
    // wait; false when the writer did not get there in time (its sink is stuck).
    bool Flush(std::chrono::milliseconds wait);
    // The same, false as well once nothing was written for stuck (a frozen disk).
    bool Flush(std::chrono::milliseconds wait, std::chrono::milliseconds stuck);

    // Lines dropped so far, all told (those that gave way included).
    uint64_t Dropped() const;
    // For tests: while held, the writer takes no line, as if its sink were stuck.
    void Hold(bool held);

  private:
    // A line in the buffer with its place in the order of all lines.
    struct SWaiting {
        uint64_t order;
        SOutputLine line;
    };
    static constexpr std::size_t kWeights = 4;

    void Run();
    static std::size_t Charge(const SOutputLine& line) { return line.text.size() + 64; }
    // Adds a line to the buffer, whatever the limit.
    void QueueLocked(SOutputLine line);
    // The note for the lines dropped since the last one, queued in their place.
    void QueueNoteLocked();
    // Drops the newest waiting line lighter than weight; false when there is none.
    bool DisplaceLocked(LineWeight weight);
    // The place of the oldest line that waits or is being written (the next place when none).
    uint64_t OldestPendingLocked() const;
    bool EmptyLocked() const;

    Sink m_sink;
    DropNote m_note;
    const std::size_t m_limitBytes;
    mutable std::mutex m_mutex;        // guards what follows; never held while writing
    std::condition_variable m_work;    // wakes the writer
    std::condition_variable m_written; // wakes a Flush
    std::array<std::deque<SWaiting>, kWeights> m_lines; // waiting, in order, one queue per weight
    std::size_t m_bytes = 0;         // their charge, the batch being written included
    uint64_t m_next = 0;             // the place of the next line queued
    uint64_t m_writingFrom = 0;      // the batch being written starts here...
    bool m_writing = false;          // ...while this is set
    uint64_t m_droppedSinceNote = 0; // not yet told
    uint64_t m_droppedTotal = 0;     // all told
    std::size_t m_sinceTrim = 0;     // charge written since the heap was last trimmed
    bool m_held = false;             // Hold
    bool m_stopping = false;         // the destructor waits for the end
    std::thread m_thread;            // runs Run; last, as it uses the rest
};

} // namespace platform
