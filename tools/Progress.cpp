/*
 * Draws one progress line on standard error that overwrites itself. FormatLine builds the text
 * from the counts and the elapsed time, using ByteSize for bytes or thousands grouping for items.
 * CProgress keeps the start time and a redraw deadline. Update stores the count and redraws at
 * most once per kRedrawPeriod; Finish draws the last figures and ends the line; the destructor
 * ends a line that Finish did not. Nothing is written when standard error is not a terminal.
 */
#include "tools/Progress.h"

#include "ipc/TextFields.h"

#include <cstdio>
#include <unistd.h>

namespace progress {

namespace {

constexpr auto kRedrawPeriod = std::chrono::milliseconds(200);

std::string Duration(double seconds) {
    // Rounds to the nearest second: 59.6 s gives "1:00", 3725.4 s gives "1:02:05".
    const auto total = static_cast<unsigned long long>(seconds + 0.5);
    char text[48];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", total / 60, total % 60);
    return text;
}

std::string Amount(const SUnit& unit, double value) {
    return unit.bytes ? ByteSize(value) : ipc::GroupThousands(static_cast<uint64_t>(value));
}

} // namespace

std::string ByteSize(double bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at TiB, so 5 PiB shows as "5120.0 TiB". Whole bytes print without a decimal ("900 B"),
    // larger units with one ("1.5 KiB").
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

std::string FormatLine(const char* label, const SUnit& unit, uint64_t done, uint64_t total,
                       double elapsedSeconds) {
    std::string line = std::string(label) + ": " + Amount(unit, static_cast<double>(done));
    // Past its total (a file that grows while read) the total no longer holds.
    if (total > 0 && done <= total) {
        line += " of " + Amount(unit, static_cast<double>(total));
        if (!unit.bytes)
            line += std::string(" ") + unit.items;
        char percent[16];
        // The percentage is truncated: 299 of 1000 shows 29%, and 100% appears only when done
        // equals total.
        std::snprintf(
            percent, sizeof percent, " (%d%%)",
            static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)));
        line += percent;
    } else if (!unit.bytes) {
        line += std::string(" ") + unit.items;
    }
    // The rate needs both time and progress, so an early call with done 0 avoids dividing by zero.
    // For 100 of 400 MiB after 10 s, the rate is 10 MiB/s and 30 s are left, shown as "0:30 left".
    if (elapsedSeconds > 0 && done > 0) {
        const double rate = static_cast<double>(done) / elapsedSeconds;
        line += ", " + Amount(unit, rate) + "/s";
        if (total > done)
            line += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
    }
    return line;
}

CProgress::CProgress(const char* label, SUnit unit, uint64_t total)
    : m_label(label), m_unit(unit), m_total(total), m_shown(::isatty(STDERR_FILENO) == 1),
      m_start(std::chrono::steady_clock::now()), m_nextDraw(m_start + kRedrawPeriod) {}

CProgress::~CProgress() {
    // Ends a line left open without Finish, so that later output starts on a fresh line.
    if (m_drawn && !m_finished)
        std::fputs("\n", stderr);
}

void CProgress::Update(uint64_t done) {
    // The count is stored even when nothing is drawn, so Finish shows the latest figure.
    m_done = done;
    if (!m_shown)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextDraw)
        return;
    m_nextDraw = now + kRedrawPeriod;
    Draw(done);
}

void CProgress::Finish() {
    if (!m_shown || m_finished)
        return;
    Draw(m_done);
    std::fputs("\n", stderr);
    m_finished = true;
}

void CProgress::Draw(uint64_t done) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // Clears what a longer line before left behind.
    std::fprintf(stderr, "\r%s\033[K", FormatLine(m_label, m_unit, done, m_total, elapsed).c_str());
    std::fflush(stderr);
    m_drawn = true;
}

} // namespace progress
