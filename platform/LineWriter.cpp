#include "platform/LineWriter.h"

#include "platform/Memory.h"

#include <pthread.h>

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

bool LineWriter::Push(std::string text) {
    return Push(SOutputLine{std::move(text), std::chrono::system_clock::now(), std::string()});
}

bool LineWriter::Push(SOutputLine line) {
    bool wake;
    bool pushed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t charge = Charge(line);
        if (m_bytes + charge > m_limitBytes) {
            ++m_droppedSinceNote;
            ++m_droppedTotal;
            wake = m_lines.empty(); // a line larger than the limit: the writer tells of it
        } else {
            // Room again: the count of what went missing goes first, in its place.
            if (m_droppedSinceNote != 0)
                QueueNoteLocked();
            wake = m_lines.empty();
            m_bytes += charge;
            m_lines.push_back(std::move(line));
            ++m_queued;
            pushed = true;
        }
    }
    if (wake)
        m_work.notify_one();
    return pushed;
}

void LineWriter::QueueNoteLocked() {
    SOutputLine note{m_note ? m_note(m_droppedSinceNote) : std::string(),
                     std::chrono::system_clock::now(), std::string()};
    m_droppedSinceNote = 0;
    if (note.text.empty())
        return;
    // Beyond the limit if need be: it is one line, and it stands for many.
    m_bytes += Charge(note);
    m_lines.push_back(std::move(note));
    ++m_queued;
}

bool LineWriter::Flush(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t target = m_queued;
    return m_written.wait_for(lock, wait, [&] { return m_done >= target; });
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
            return m_stopping || (!m_held && (!m_lines.empty() || m_droppedSinceNote != 0));
        });
        if (m_lines.empty() && m_droppedSinceNote != 0)
            QueueNoteLocked(); // the buffer emptied with nothing after the drop to carry it
        if (m_lines.empty()) {
            if (m_stopping)
                return;
            continue;
        }
        // Everything waiting at once, so that producers meet the lock only briefly.
        batch.clear();
        for (SOutputLine& line : m_lines)
            batch.push_back(std::move(line));
        m_lines.clear();
        lock.unlock();
        std::size_t written = 0;
        for (const SOutputLine& line : batch) {
            try {
                m_sink(line);
            } catch (...) { // a failing sink loses its line, never the writer
            }
            ++written;
        }
        std::size_t freed = 0;
        for (const SOutputLine& line : batch)
            freed += Charge(line);
        batch.clear();
        lock.lock();
        // The room comes back only now: a buffer that the sink cannot empty stays full.
        m_bytes -= freed;
        m_done += written;
        m_sinceTrim += freed;
        m_written.notify_all();
        // What a burst of lines grew goes back to the system once they are all written.
        if (m_lines.empty() && m_sinceTrim >= kTrimBytes) {
            m_sinceTrim = 0;
            lock.unlock();
            ReleaseFreeMemory();
            lock.lock();
        }
    }
}

} // namespace platform
