/*
 * Renders the logger's figures as Prometheus text exposition. CExposition appends to one string:
 * Family writes a name's HELP and TYPE lines, Sample writes one value line, and Metric does both
 * for a family of one sample. MetricsText calls them in a fixed order, so each family's header
 * comes right before its samples. Label values pass through EscapeLabelValue, which also turns
 * bytes that are not valid UTF-8 into U+FFFD.
 */
#include "logger/MetricsText.h"

#include "logger/DAXControl.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// These are the states daxlogger_state has a sample for, in output order. A state not listed here
// gets no sample set to 1.
const uint32_t kStates[] = {CDAXControl::IDLE,           CDAXControl::DBINIT,
                            CDAXControl::WAIT_LOGGING,   CDAXControl::PREP_LOGGING,
                            CDAXControl::ACTIVE_LOGGING, CDAXControl::DBERROR};

class CExposition {
  public:
    // HELP and TYPE of a family; its samples follow.
    void Family(const char* name, const char* type, const char* help) {
        m_text += "# HELP ";
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ";
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
    }
    void Sample(const char* name, const std::string& labels, uint64_t value) {
        char number[24];
        // A uint64_t has at most 20 decimal digits, so 24 bytes hold it with the terminator.
        std::snprintf(number, sizeof number, "%" PRIu64, value);
        Line(name, labels, number);
    }
    void Sample(const char* name, const std::string& labels, double value) {
        char number[40];
        // Whole seconds and rates need no exponent; %.17g keeps a double exact.
        if (!std::isfinite(value))
            value = 0;
        std::snprintf(number, sizeof number, "%.17g", value);
        Line(name, labels, number);
    }
    // One sample of a family of one.
    template <class T> void Metric(const char* name, const char* type, const char* help, T value) {
        // T picks the Sample overload. Callers wrap integers and flags in uint64_t so they take
        // the integer one, while doubles take the %.17g one.
        Family(name, type, help);
        Sample(name, "", value);
    }
    const std::string& Text() const { return m_text; }

  private:
    void Line(const char* name, const std::string& labels, const char* value) {
        m_text += name;
        // labels arrives already formatted, as name="value" pairs joined by commas. When it is
        // empty, the sample line has no braces.
        if (!labels.empty())
            m_text += "{" + labels + "}";
        m_text += ' ';
        m_text += value;
        m_text += '\n';
    }
    std::string m_text;
};

// Length of the well-formed UTF-8 sequence at text[i], 0 when the bytes there are not one.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    // Bytes are read as unsigned char so that values from 0x80 up compare as such where char is
    // signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    // The lead byte fixes the length. Bytes 0xc0 and 0xc1 could only start overlong two-byte
    // forms, and 0xf5 up could only start code points past U+10FFFF, so they give 0, as do stray
    // continuation bytes. Example: 0xc3 gives 2.
    std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    // A sequence cut off by the end of the text counts as none.
    if (n == 0 || i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
    // No overlong forms, surrogates, or code points past U+10FFFF.
    const unsigned char d = byte(i + 1);
    // Example: e0 80 80 is an overlong form of U+0000 and ed a0 80 is a surrogate; both are
    // refused by their second byte.
    if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f) || (c == 0xf0 && d < 0x90) ||
        (c == 0xf4 && d > 0x8f))
        return 0;
    return n;
}

} // namespace

std::string EscapeLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    // i moves past a whole valid sequence, or else by one byte, so each bad byte gives one U+FFFD.
    // Example: the bytes ff fe become two.
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        const std::size_t n = Utf8Length(value, i);
        // Quote and backslash are ASCII, so their n is 1 and testing them first loses nothing.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (n == 0) {
            // A file name is bytes, a label value UTF-8: a stray byte shows as U+FFFD.
            out += "\xef\xbf\xbd";
        } else {
            out.append(value, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out;
}

namespace {
std::string Label(const char* name, const std::string& value) {
    // Example: Label("cause", "kernel") gives cause="kernel".
    return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}
} // namespace

const char* StateLabel(uint32_t state) {
    switch (state) {
    case CDAXControl::IDLE:
        return "IDLE";
    case CDAXControl::DBINIT:
        return "DBINIT";
    case CDAXControl::WAIT_LOGGING:
        return "WAIT_LOGGING";
    case CDAXControl::PREP_LOGGING:
        return "PREP_LOGGING";
    case CDAXControl::ACTIVE_LOGGING:
        return "ACTIVE_LOGGING";
    case CDAXControl::DBERROR:
        return "DBERROR";
    // Any other value is labelled UNKNOWN rather than left without a name.
    default:
        return "UNKNOWN";
    }
}

std::string MetricsText(const SMetricsFigures& f) {
    CExposition e;
    e.Metric("daxlogger_datagrams_received_total", "counter",
             "DAX datagrams taken off the data socket since the logger started.", f.received);
    e.Metric("daxlogger_datagrams_written_total", "counter",
             "DAX datagrams written to log files since the logger started.", f.written);
    e.Metric("daxlogger_bytes_written_total", "counter",
             "Bytes of DAX datagrams written to log files since the logger started.",
             f.bytesWritten);
    e.Family("daxlogger_datagrams_lost_total", "counter",
             "DAX datagrams lost since the logger started, by cause: kernel (socket buffer "
             "full), queue (queue limit reached), write (write error or no file open).");
    // The three causes share the one header written above, and each sample is told apart by its
    // cause label.
    e.Sample("daxlogger_datagrams_lost_total", Label("cause", "kernel"), f.lostKernel);
    e.Sample("daxlogger_datagrams_lost_total", Label("cause", "queue"), f.lostQueue);
    e.Sample("daxlogger_datagrams_lost_total", Label("cause", "write"), f.lostWrite);
    e.Metric("daxlogger_datagrams_refused_pending", "gauge",
             "DAX datagrams refused for want of room (pool or queue full) and not yet judged: "
             "they become losses (cause queue) if logging is on where they are judged. While "
             "writing stalls, this shows the stall's losses before it ends.",
             f.refusedPending);
    e.Metric("daxlogger_datagrams_discarded_total", "counter",
             "DAX datagrams that arrived while logging was off and were discarded, as intended "
             "between survey lines (a stream that nobody records shows here).",
             f.discarded);
    e.Metric("daxlogger_system_messages_failed_total", "counter",
             "System messages that could not be stored in the suite database (the journal has "
             "the database's reason).",
             f.messagesFailed);
    e.Metric("daxlogger_logging", "gauge",
             "1 while logging is on (a log file is open or is opened by the next datagram), "
             "else 0.",
             uint64_t{f.logging ? 1u : 0u});
    e.Family("daxlogger_state", "gauge", "The logger's state: 1 for the present one, else 0.");
    // Each listed state gets a sample: 1 where it equals f.state and 0 elsewhere, so a query can
    // select the state that is 1.
    for (uint32_t state : kStates)
        e.Sample("daxlogger_state", Label("state", StateLabel(state)),
                 uint64_t{state == f.state ? 1u : 0u});
    e.Metric("daxlogger_files_closed_total", "counter",
             "Log files closed since the logger started.", f.filesClosed);
    e.Metric("daxlogger_checksum_failures_total", "counter",
             "Log files that had no SHA-256 checksum file when they were closed (a checksum file "
             "that could not be written is tried again later).",
             f.checksumFailures);
    e.Metric("daxlogger_queue_bytes", "gauge",
             "Queue memory that datagrams waiting to be written fill.", f.queueBytes);
    e.Metric("daxlogger_queue_limit_bytes", "gauge",
             "Queue memory beyond which datagrams are lost (cause queue).", f.queueLimitBytes);
    // While free space is unknown, the whole family, header included, is left out rather than
    // shown as 0.
    if (f.freeKnown)
        e.Metric("daxlogger_free_bytes", "gauge",
                 "Bytes free for the logger on the file system of the log files (absent while "
                 "their directory does not exist).",
                 f.freeBytes);
    e.Metric("daxlogger_last_datagram_timestamp_seconds", "gauge",
             "Unix time the last DAX datagram was received (to the second); 0 when none was.",
             f.lastDatagramTime);
    e.Metric("daxlogger_start_time_seconds", "gauge", "Unix time the logger started.", f.startTime);
    e.Metric("daxlogger_recording_gap_seconds", "gauge",
             "Seconds nothing was recorded before the recording this run resumed (a kill, a "
             "crash, a stop and start, a reboot): from the last datagram written before the "
             "interruption to the first written after it; 0 until then, or when none was resumed.",
             f.recordingGapSeconds);
    e.Metric("daxlogger_recording_gap_end_timestamp_seconds", "gauge",
             "Unix time of the first datagram written after that gap; 0 when none was.",
             f.recordingGapEndTime);
    e.Metric("daxlogger_write_rate_datagrams_per_second", "gauge",
             "Datagrams written per second over the last interval between two updates of this "
             "file (for a glance; Prometheus takes rate() of the counter).",
             f.writtenPerSecond);
    e.Metric("daxlogger_write_rate_bytes_per_second", "gauge",
             "Bytes written per second over the last interval between two updates of this file.",
             f.bytesPerSecond);
    e.Metric("daxlogger_write_rate_interval_seconds", "gauge",
             "Length of the interval the write rates are taken over.", f.intervalSeconds);
    e.Family("daxlogger_info", "gauge",
             "Always 1: the logger's version and the log file being written (empty when none).");
    // The two labels are joined by a comma, and Line puts them inside one pair of braces. An empty
    // file name gives file="".
    e.Sample("daxlogger_info", Label("version", f.version) + "," + Label("file", f.file),
             uint64_t{1});
    return e.Text();
}
