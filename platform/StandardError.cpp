#include "platform/StandardError.h"

#include "platform/LineWriter.h"
#include "platform/ServiceNotifier.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Lines that standard error refused (its reader gone: EPIPE, with SIGPIPE ignored).
std::atomic<uint64_t> gRefused{0};

// The whole text, or as much as the descriptor takes: one write per line where it fits, so
// that lines of different sources never interleave.
void WriteAll(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fd{STDERR_FILENO, POLLOUT, 0};
            ::poll(&fd, 1, 1000);
        } else {
            gRefused.fetch_add(1, std::memory_order_relaxed); // nowhere to say it; counted
            return;
        }
    }
}

void FlushAtExit();

// Set once the process begins to end: see EndingStandardError.
std::atomic<bool> gEnding{false};

// Made on first use and never freed: lines may still come while the process ends.
LineWriter& Writer() {
    static LineWriter* writer = [] {
        auto* made = new LineWriter(
            [](const SOutputLine& line) { WriteAll(line.text); },
            [](uint64_t dropped) {
                return std::string(StandardErrorIsJournal() ? "<4>" : "") +
                       "WARNING: " + std::to_string(dropped) +
                       " lines for standard error were dropped: it did not take them in time.\n";
            },
            kStandardErrorLimitBytes, "dax-stderr");
        std::atexit(FlushAtExit);
        return made;
    }();
    return *writer;
}

// Every exit writes what waits, unless standard error is stuck.
void FlushAtExit() {
    Writer().Flush(std::chrono::seconds(2));
}

} // namespace

LineWeight WeightOf(Priority priority) {
    if (priority == Priority::None || priority == Priority::Debug)
        return LineWeight::Debug;
    if (priority == Priority::Notice || priority == Priority::Info)
        return LineWeight::Notice;
    return LineWeight::Severe;
}

bool WriteStandardError(std::string text, Priority priority) {
    static const bool journal = StandardErrorIsJournal();
    if (journal && priority != Priority::None)
        text.insert(0, "<" + std::to_string(static_cast<int>(priority)) + ">");
    return Writer().Push(std::move(text), gEnding ? LineWeight::Final : WeightOf(priority));
}

void EndingStandardError() {
    gEnding = true;
}

bool EchoStandardError(std::string text, LineWeight weight) {
    return Writer().Push(std::move(text), weight);
}

bool FlushStandardError(std::chrono::milliseconds wait) {
    return Writer().Flush(wait);
}

uint64_t StandardErrorDropped() {
    return Writer().Dropped() + gRefused.load(std::memory_order_relaxed);
}

void HoldStandardError(bool held) {
    Writer().Hold(held);
}

} // namespace platform
