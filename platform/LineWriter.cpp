#include "platform/LineWriter.h"

#include "platform/Memory.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace platform {

LineWriter::LineWriter(Sink sink, DropNote note, std::size_t limitBytes, const char* threadName)
    : m_sink(std::move(sink)), m_note(std::move(note)), m_limitBytes(limitBytes),
      m_thread([this] { Run(); }) {
    if (threadName)
        pthread_setname_np(m_thread.native_handle(), threadName);
}

LineWriter::~LineWriter() {
    const bool flushed = Flush(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_held = false;
    }
    m_work.notify_one();
    if (flushed)
        m_thread.join();
    else
        m_thread.detach(); // stuck in a write that may never return; the process is ending
}

bool LineWriter::Push(std::string text, LineWeight weight) {
    return Push(
        SOutputLine{std::move(text), std::chrono::system_clock::now(), std::string(), weight});
}

bool LineWriter::Push(SOutputLine line) {
    bool wake;
    bool pushed = false;
    bool displaced = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t charge = Charge(line);
        // A full buffer makes room with lighter lines, the newest first.
        while (m_bytes + charge > m_limitBytes && DisplaceLocked(line.weight))
            displaced = true;
        wake = EmptyLocked();
        if (m_bytes + charge > m_limitBytes) {
            ++m_droppedSinceNote;
            ++m_droppedTotal;
            // a line larger than the limit with nothing waiting: the writer tells of it
        } else {
            // Room again: the count of what went missing goes first, in its place (not while
            // lines give way, which would put a note before every line that matters).
            if (m_droppedSinceNote != 0 && !displaced)
                QueueNoteLocked();
            QueueLocked(std::move(line));
            pushed = true;
        }
    }
    if (wake)
        m_work.notify_one();
    if (displaced)
        m_written.notify_all(); // a Flush may have waited for what gave way
    return pushed;
}

void LineWriter::QueueLocked(SOutputLine line) {
    m_bytes += Charge(line);
    const auto weight = static_cast<std::size_t>(line.weight);
    m_lines[weight < kWeights ? weight : kWeights - 1].push_back(
        SWaiting{m_next++, std::move(line)});
}

void LineWriter::QueueNoteLocked() {
    SOutputLine note{m_note ? m_note(m_droppedSinceNote) : std::string(),
                     std::chrono::system_clock::now(), std::string(), LineWeight::Final};
    m_droppedSinceNote = 0;
    if (note.text.empty())
        return;
    // Beyond the limit if need be: it is one line, and it stands for many.
    QueueLocked(std::move(note));
}

bool LineWriter::DisplaceLocked(LineWeight weight) {
    for (std::size_t w = 0; w < static_cast<std::size_t>(weight) && w < kWeights; ++w) {
        if (m_lines[w].empty())
            continue;
        // The newest: like a line that finds no room, and the first lines of a stall stay.
        m_bytes -= Charge(m_lines[w].back().line);
        m_lines[w].pop_back();
        ++m_droppedSinceNote;
        ++m_droppedTotal;
        return true;
    }
    return false;
}

bool LineWriter::EmptyLocked() const {
    for (const auto& lines : m_lines)
        if (!lines.empty())
            return false;
    return true;
}

uint64_t LineWriter::OldestPendingLocked() const {
    uint64_t oldest = m_writing ? m_writingFrom : m_next;
    for (const auto& lines : m_lines)
        if (!lines.empty() && lines.front().order < oldest)
            oldest = lines.front().order;
    return oldest;
}

bool LineWriter::Flush(std::chrono::milliseconds wait) {
    return Flush(wait, wait);
}

bool LineWriter::Flush(std::chrono::milliseconds wait, std::chrono::milliseconds stuck) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    // What went missing is told before the flush counts as done.
    if (m_droppedSinceNote != 0) {
        QueueNoteLocked();
        m_work.notify_one();
    }
    const uint64_t target = m_next;
    const Clock::time_point until = Clock::now() + wait;
    Clock::time_point stuckAt = Clock::now() + stuck;
    uint64_t written = OldestPendingLocked();
    for (;;) {
        if (written >= target)
            return true;
        if (Clock::now() >= std::min(until, stuckAt))
            return false;
        m_written.wait_until(lock, std::min(until, stuckAt));
        if (OldestPendingLocked() != written) {
            written = OldestPendingLocked();
            stuckAt = Clock::now() + stuck;
        }
    }
}

uint64_t LineWriter::Dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedTotal;
}

void LineWriter::Hold(bool held) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
    }
    m_work.notify_one();
}

void LineWriter::Run() {
    std::vector<SOutputLine> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] {
            return m_stopping || (!m_held && (!EmptyLocked() || m_droppedSinceNote != 0));
        });
        if (EmptyLocked() && m_droppedSinceNote != 0)
            QueueNoteLocked(); // the buffer emptied with nothing after the drop to carry it
        if (EmptyLocked()) {
            if (m_stopping)
                return;
            continue;
        }
        // The oldest lines of all weights, in their order, up to a batch: producers meet the
        // lock only briefly, and the rest can still give way while the sink is slow.
        batch.clear();
        std::size_t taken = 0;
        m_writingFrom = OldestPendingLocked();
        m_writing = true;
        while (taken < kBatchBytes) {
            std::deque<SWaiting>* oldest = nullptr;
            for (auto& lines : m_lines)
                if (!lines.empty() && (!oldest || lines.front().order < oldest->front().order))
                    oldest = &lines;
            if (!oldest)
                break;
            taken += Charge(oldest->front().line);
            batch.push_back(std::move(oldest->front().line));
            oldest->pop_front();
        }
        lock.unlock();
        for (const SOutputLine& line : batch) {
            try {
                m_sink(line);
            } catch (...) { // a failing sink loses its line, never the writer
            }
        }
        batch.clear();
        lock.lock();
        // The room comes back only now: a buffer that the sink cannot empty stays full.
        m_bytes -= taken;
        m_writing = false;
        m_sinceTrim += taken;
        m_written.notify_all();
        // What a burst of lines grew goes back to the system once they are all written.
        if (EmptyLocked() && m_sinceTrim >= kTrimBytes) {
            m_sinceTrim = 0;
            lock.unlock();
            ReleaseFreeMemory();
            lock.lock();
        }
    }
}

} // namespace platform
