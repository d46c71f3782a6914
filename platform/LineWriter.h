// Output that never holds up the thread that produces it: lines go into a bounded buffer that a
// writer thread of its own empties into the sink. When the buffer is full a line is dropped and
// counted, and once there is room again the count is written where the lines went missing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// One line as it was said: the text, when, and by which thread (for a trace layout).
struct SOutputLine {
    std::string text;
    std::chrono::system_clock::time_point time;
    std::string thread;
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

    // Never waits for the sink: false when the line was dropped (the buffer is full).
    bool Push(SOutputLine line);
    bool Push(std::string text);
    // Waits until every line pushed before the call is written, at most wait; false when the
    // writer did not get there in time (its sink is stuck).
    bool Flush(std::chrono::milliseconds wait);

    // Lines dropped so far, all told.
    uint64_t Dropped() const;
    // For tests: while held, the writer takes no line, as if its sink were stuck.
    void Hold(bool held);

  private:
    void Run();
    static std::size_t Charge(const SOutputLine& line) { return line.text.size() + 64; }
    // The note for the lines dropped since the last one, queued in their place.
    void QueueNoteLocked();

    Sink m_sink;
    DropNote m_note;
    const std::size_t m_limitBytes;
    mutable std::mutex m_mutex;        // guards what follows; never held while writing
    std::condition_variable m_work;    // wakes the writer
    std::condition_variable m_written; // wakes a Flush
    std::deque<SOutputLine> m_lines;   // waiting, in order
    std::size_t m_bytes = 0;           // their charge
    uint64_t m_queued = 0;             // lines ever queued (notes included)
    uint64_t m_done = 0;               // lines written (or given up) by the writer
    uint64_t m_droppedSinceNote = 0;   // not yet told
    uint64_t m_droppedTotal = 0;       // all told
    std::size_t m_sinceTrim = 0;       // charge written since the heap was last trimmed
    bool m_held = false;               // Hold
    bool m_stopping = false;           // the destructor waits for the end
    std::thread m_thread;              // runs Run; last, as it uses the rest
};

} // namespace platform
