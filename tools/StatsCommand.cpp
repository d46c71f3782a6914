/*
 * Implements the stats command. It reads a logger's text metrics file, parses it into samples
 * keyed by metric name plus joined labels, and renders one screen from them. Run parses the
 * arguments, expanding abbreviations with FullOption, and takes the default path from --name
 * unless --file is given; it then calls Show once, or once a second with --watch. Show stats the
 * file for its age, parses it with ReadExposition, requires daxlogger_datagrams_written_total, and
 * passes the samples, the daxlogger_info labels and the age to Screen. The exit status is 0 when
 * fresh, 1 when missing or stale, 2 for bad usage and 3 when the file is unreadable or not a
 * metrics file.
 */
#include "tools/StatsCommand.h"

#include "ipc/TextFields.h"
#include "platform/Paths.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace statscommand {

const char* const kHelp =
    R"(Metrics (the logger's metrics file, by default $VORM_ROOT/c/temp/<name>.prom):
  stats [--file F] [--name NAME] [--watch [--count N]]
                      state, file, write rate over the last interval, totals, losses by
                      cause, queue use, free space and how long it lasts at that rate;
                      --watch shows it anew every second (in place on a terminal) until
                      interrupted or N screens; exit 1 when the file is missing or stale
                      (older than 15 s)
)";

namespace {

// kMissing covers a stale file too, so a logger that stopped writing gives the same 1 as an absent
// one.
constexpr int kOk = 0;
constexpr int kMissing = 1;
constexpr int kUsage = 2;
constexpr int kError = 3;

using Samples = std::map<std::string, double>;

// One label value in double quotes at text[i] (i at the opening quote); the index after it.
bool ReadLabelValue(const std::string& text, std::size_t& i, std::string& value) {
    if (i >= text.size() || text[i] != '"')
        return false;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i >= text.size())
            return false;
        const char e = text[i];
        if (e == 'n')
            value += '\n';
        else if (e == '\\' || e == '"')
            value += e;
        else
            return false;
    }
    return false;
}

bool NameChar(char c, bool first) {
    // Digits are allowed except in the first place, so a line starting "9x" has no metric name.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// One sample line; false with the reason.
bool ReadSample(const std::string& line, std::string& key, std::vector<std::string>& labelNames,
                std::vector<std::string>& labelValues, double& value, std::string& why) {
    // The key is the name followed by "{name=value,...}", with the labels unquoted and unescaped
    // and kept in file order. So daxlogger_datagrams_lost_total{cause="kernel"} 5 gets the key
    // daxlogger_datagrams_lost_total{cause=kernel}, which is the form Screen looks up.
    std::size_t i = 0;
    while (i < line.size() && NameChar(line[i], i == 0))
        ++i;
    if (i == 0) {
        why = "no metric name";
        return false;
    }
    key = line.substr(0, i);
    if (i < line.size() && line[i] == '{') {
        std::string joined;
        ++i;
        while (i < line.size() && line[i] != '}') {
            const std::size_t from = i;
            while (i < line.size() && NameChar(line[i], i == from))
                ++i;
            std::string name = line.substr(from, i - from);
            std::string labelValue;
            if (name.empty() || i >= line.size() || line[i++] != '=' ||
                !ReadLabelValue(line, i, labelValue)) {
                why = "malformed label";
                return false;
            }
            joined += (joined.empty() ? "" : ",") + name + "=" + labelValue;
            labelNames.push_back(name);
            labelValues.push_back(labelValue);
            // The comma is optional, so a trailing comma before "}" is accepted.
            if (i < line.size() && line[i] == ',')
                ++i;
        }
        if (i >= line.size()) {
            why = "labels not closed";
            return false;
        }
        ++i;
        key += "{" + joined + "}";
    }
    // Exactly one space must separate the name or labels from the value.
    if (i >= line.size() || line[i] != ' ') {
        why = "no value";
        return false;
    }
    const std::string rest = line.substr(i + 1);
    char* end = nullptr;
    errno = 0;
    value = std::strtod(rest.c_str(), &end);
    // A timestamp may follow the value.
    if (end == rest.c_str() || (*end != '\0' && *end != ' ')) {
        why = "the value is not a number";
        return false;
    }
    return true;
}

// An absent metric gives 0 by default, so counters the file lacks show as 0.
double Get(const Samples& s, const std::string& key, double otherwise = 0) {
    auto it = s.find(key);
    return it == s.end() ? otherwise : it->second;
}

std::string Count(double value) {
    // Rounds to the nearest whole number; negative values and NaN fail value > 0 and give 0.
    return ipc::GroupThousands(value > 0 ? static_cast<uint64_t>(std::llround(value)) : 0);
}

// "161.2 MiB"
std::string Bytes(double value) {
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    // 1536 gives "1.5 KiB". Below 1024 the count is grouped and followed by "bytes", and scaling
    // stops at PiB.
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%s bytes", Count(value).c_str());
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// "2 d 3 h", "3 h 05 min", "4 min 10 s", "12 s"
std::string Duration(double seconds) {
    if (seconds < 0)
        seconds = 0;
    // Truncates, and shows only the two largest units: 3725 s gives "1 h 02 min", 90000 s gives "1
    // d 1 h".
    const auto s = static_cast<uint64_t>(seconds);
    char text[48];
    if (s >= 86400)
        std::snprintf(text, sizeof text, "%llu d %llu h", (unsigned long long)(s / 86400),
                      (unsigned long long)(s % 86400 / 3600));
    else if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu h %02llu min", (unsigned long long)(s / 3600),
                      (unsigned long long)(s % 3600 / 60));
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%llu min %02llu s", (unsigned long long)(s / 60),
                      (unsigned long long)(s % 60));
    else
        std::snprintf(text, sizeof text, "%llu s", (unsigned long long)s);
    return text;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // snprintf has already rounded, so the whole part is an exact integer: 12345.678 with one
    // decimal becomes "12345.7", then the grouped 12345 followed by ".7".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // Thousands grouped in the whole part.
    std::string whole = text, fraction;
    const std::size_t dot = whole.find('.');
    if (dot != std::string::npos) {
        fraction = whole.substr(dot);
        whole.resize(dot);
    }
    return Count(std::atof(whole.c_str())) + fraction;
}

// The default metrics file of a logger with this process name, as the logger makes it.
std::string DefaultPath(const std::string& processName) {
    std::string name = processName;
    for (char& c : name)
        c = c == '/' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return platform::VormRoot() + "/c/temp/" + name + ".prom";
}

std::string MissingText(const std::string& path, bool given, int err) {
    std::string text = "No metrics file at " + path;
    // ENOENT adds no reason, since the sentence already says the file is not there.
    if (err != ENOENT)
        text += std::string(" (") + std::strerror(err) + ")";
    text += given ? " (given with --file).\n"
                  : " (the default for VORM_ROOT=" + platform::VormRoot() + ").\n";
    text += "It may be missing because the logger is not running or has not started yet, runs\n"
            "with another -name or VORM_ROOT, or was started with -metrics FILE elsewhere or\n"
            "with -metrics '' (no metrics file); daxctl stats --file F reads another one.\n";
    return text;
}

// One screen's text and the exit status it stands for.
int Show(const std::string& path, bool given, std::string& out) {
    struct stat st {};
    // The stat both detects absence and gives the modification time used for the age.
    if (::stat(path.c_str(), &st) != 0) {
        out = MissingText(path, given, errno);
        return kMissing;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in.is_open())
        text << in.rdbuf();
    // bad() is checked after the read, so a read that fails partway is refused and not parsed.
    if (!in.is_open() || in.bad()) {
        out = "Cannot read the metrics file " + path + ": " + std::strerror(errno) + "\n";
        return kError;
    }
    Samples samples;
    std::map<std::string, std::string> info;
    std::string error;
    // A file that parses but lacks the written counter is rejected, so another program's metrics
    // file is refused.
    if (!ReadExposition(text.str(), &samples, &info, &error) ||
        !samples.count("daxlogger_datagrams_written_total")) {
        out = path + " is not a metrics file of DAXLogger" +
              (error.empty() ? std::string() : ": " + error) + "\n";
        return kError;
    }
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The age compares the file's modification time with the system clock, both wall time. A stale
    // file still gets its screen; only the status becomes kMissing.
    const double age = now - (double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    out = Screen(samples, info, path, age, now);
    return age > kStaleSeconds ? kMissing : kOk;
}

} // namespace

bool ReadExposition(const std::string& text, Samples* samples,
                    std::map<std::string, std::string>* info, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    // Blank lines and lines starting with # are skipped. The first bad line aborts the whole parse
    // and is reported with its number. A key that appears again overwrites the earlier value.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string key, why;
        std::vector<std::string> names, values;
        double value = 0;
        if (!ReadSample(line, key, names, values, value, why)) {
            *error = "line " + std::to_string(number) + ": " + why + ": " + line;
            return false;
        }
        (*samples)[key] = value;
        // Only daxlogger_info lines feed info; their label names become the lookup keys, such as
        // version and file.
        if (key.rfind("daxlogger_info{", 0) == 0)
            for (std::size_t k = 0; k < names.size(); ++k)
                (*info)[names[k]] = values[k];
    }
    return true;
}

std::string Screen(const Samples& s, const std::map<std::string, std::string>& info,
                   const std::string& path, double ageSeconds, double now) {
    auto infoOf = [&info](const char* key) {
        auto it = info.find(key);
        return it == info.end() ? std::string() : it->second;
    };
    std::string state = "?";
    // Strips the 22-character prefix and the closing brace: daxlogger_state{state=logging} gives
    // "logging". When several states have the value 1, the last in key order wins.
    for (const auto& [key, value] : s)
        if (key.rfind("daxlogger_state{state=", 0) == 0 && value == 1)
            state = key.substr(22, key.size() - 23);
    // Logging counts as on only when the value is exactly 1; an absent metric reads as off.
    const bool logging = Get(s, "daxlogger_logging") == 1;
    const double start = Get(s, "daxlogger_start_time_seconds");
    const double perSecond = Get(s, "daxlogger_write_rate_datagrams_per_second");
    const double bytesPerSecond = Get(s, "daxlogger_write_rate_bytes_per_second");
    const double interval = Get(s, "daxlogger_write_rate_interval_seconds");
    const double kernel = Get(s, "daxlogger_datagrams_lost_total{cause=kernel}");
    const double queue = Get(s, "daxlogger_datagrams_lost_total{cause=queue}");
    const double write = Get(s, "daxlogger_datagrams_lost_total{cause=write}");
    const double last = Get(s, "daxlogger_last_datagram_timestamp_seconds");
    const double queueBytes = Get(s, "daxlogger_queue_bytes");
    const double queueLimit = Get(s, "daxlogger_queue_limit_bytes");

    // The same threshold as Show's exit status, so the STALE banner and status 1 go together.
    const bool stale = ageSeconds > kStaleSeconds;
    std::string o;
    o += "DAXLogger " + infoOf("version") + "   " + path + "\n";
    // Two lines that fit 80 columns, broken between words.
    if (stale)
        o += "STALE: written " + Duration(ageSeconds) +
             " ago (more than 15 s): the logger has ended\n"
             "or cannot write it; what follows is from then.\n";
    else
        o += "Updated " + Duration(ageSeconds) + " ago\n";
    o += "\n";
    o += "State        " + std::string(logging ? "logging" : "not logging") + " (" + state + ")";
    // A logger that may have ended has no age now: its run up to the last write is known.
    if (start > 0)
        o += stale ? ", had run " + Duration(now - ageSeconds - start) + " then"
                   : ", started " + Duration(now - start) + " ago";
    o += "\n";
    const std::string file = infoOf("file");
    o += "File         " + (file.empty() ? std::string("none open") : file) + "\n";
    // The rate of the last interval says nothing once logging is off.
    if (!logging) {
        o += "Rate         none: not logging\n";
    } else {
        o +=
            "Rate         " + Fixed(perSecond, 1) + " datagrams/s, " + Bytes(bytesPerSecond) + "/s";
        // An interval of 0 means no rate interval has completed yet.
        o += interval > 0 ? " (over the last " + Fixed(interval, 1) + " s)\n"
                          : " (no interval yet)\n";
    }
    o += "Received     " + Count(Get(s, "daxlogger_datagrams_received_total")) + " datagrams";
    // Shows the age of the last datagram, or "none yet" when the timestamp is 0 or absent.
    o += last > 0 ? ", the last " + Duration(now - last) + " ago\n" : ", none yet\n";
    const double closed = Get(s, "daxlogger_files_closed_total");
    o += "Written      " + Count(Get(s, "daxlogger_datagrams_written_total")) + " datagrams, " +
         Bytes(Get(s, "daxlogger_bytes_written_total")) + "; " + Count(closed) +
         (closed == 1 ? " file closed\n" : " files closed\n");
    // The total is the sum of the three causes shown.
    o += "Lost         " + Count(kernel + queue + write) + " datagrams (kernel " + Count(kernel) +
         ", queue " + Count(queue) + ", write " + Count(write) + ")\n";
    // Not always a loss (kept sockets hold what was sent meanwhile), but never hidden.
    const double gapEnd = Get(s, "daxlogger_recording_gap_end_timestamp_seconds");
    if (gapEnd > 0)
        o += "Gap          " + Duration(Get(s, "daxlogger_recording_gap_seconds")) +
             " with nothing recorded before the resume, " + Duration(now - gapEnd) + " ago\n";
    // Not a loss: between survey lines the stream goes on with logging off.
    o += "Discarded    " + Count(Get(s, "daxlogger_datagrams_discarded_total")) +
         " datagrams that arrived while logging was off\n";
    o += "Queue        " + Bytes(queueBytes) + " of " + Bytes(queueLimit);
    // The percentage is skipped when the limit is 0, avoiding a division by zero.
    if (queueLimit > 0)
        o += " (" + Fixed(100.0 * queueBytes / queueLimit, 1) + " %)";
    o += "\n";
    // Uses find rather than Get, so an absent value ("not known") is told apart from 0 bytes free.
    auto free = s.find("daxlogger_free_bytes");
    if (free == s.end()) {
        o += "Free space   not known (no log directory given, or it does not exist)\n";
    } else {
        o += "Free space   " + Bytes(free->second);
        // The estimate is free space divided by the current byte rate: 100 GiB at 10 MiB/s is
        // 10240 s, shown as "2 h 50 min".
        o += !logging ? "\n"
             : bytesPerSecond > 0
                 ? ", about " + Duration(free->second / bytesPerSecond) + " at the present rate\n"
                 : ", nothing written over the last interval\n";
    }
    const double checksums = Get(s, "daxlogger_checksum_failures_total");
    // The line appears only when failures occurred.
    if (checksums > 0)
        o += "Checksums    " + Count(checksums) + " closed files without their checksum file\n";
    return o;
}

// An option abbreviated while it stays unique ("--wat", "--fi=x") written out in full, as the
// other commands take them; anything else as it is.
std::string FullOption(const std::string& arg) {
    static const char* const kOptions[] = {"--file", "--name", "--count", "--watch", "--help"};
    const std::size_t equals = arg.find('=');
    const std::string given = arg.substr(0, equals);
    // Anything shorter than three characters or not starting with "--" passes through unchanged,
    // as do "-h" and values.
    if (given.size() < 3 || given.compare(0, 2, "--") != 0)
        return arg;
    const char* match = nullptr;
    for (const char* option : kOptions) {
        if (std::string(option).compare(0, given.size(), given) != 0)
            continue;
        if (match)
            return arg; // ambiguous: refused as unknown
        match = option;
    }
    // The "=value" part is kept: "--fi=x" becomes "--file=x".
    return match ? match + (equals == std::string::npos ? std::string() : arg.substr(equals)) : arg;
}

int Run(int argc, char** argv) {
    // DAXLOGGER is the default process name when neither --name nor --file is given.
    std::string path, name = "DAXLOGGER";
    bool given = false, watch = false;
    long count = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = FullOption(argv[i]);
        // "--option value" or "--option=value": the value, or false with a message.
        std::string text;
        bool missing = false;
        // Matches "--option=value" or "--option value"; in the second form it consumes the next
        // argument. When the option is last, it sets missing instead.
        auto value = [&](const char* option) {
            const std::string prefix = std::string(option) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                text = arg.substr(prefix.size());
                return true;
            }
            if (arg != option)
                return false;
            missing = i + 1 >= argc;
            if (!missing)
                text = argv[++i];
            return true;
        };
        if (value("--file")) {
            path = text;
            given = true;
        } else if (value("--name")) {
            name = text;
        } else if (value("--count")) {
            char* end = nullptr;
            count = std::strtol(text.c_str(), &end, 10);
            // The number check is skipped when the value is missing, because that case is reported
            // below; "--count 0" and "--count 5x" are rejected.
            if (!missing && (*end != '\0' || count < 1)) {
                std::fprintf(stderr, "daxctl stats: --count must be a whole number from 1\n");
                return kUsage;
            }
        } else if (arg == "--watch") {
            watch = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kOk;
        } else {
            std::fprintf(stderr, "daxctl stats: unknown argument '%s'\n%s", arg.c_str(), kHelp);
            return kUsage;
        }
        if (missing) {
            std::fprintf(stderr, "daxctl stats: %s needs a value\n", arg.c_str());
            return kUsage;
        }
    }
    // --name takes effect only when --file is absent.
    if (!given)
        path = DefaultPath(name);

    if (!watch) {
        std::string out;
        const int status = Show(path, given, out);
        // The missing-file message and the stale screen go to stdout with their status; read and
        // parse errors go to stderr.
        std::fputs(out.c_str(), status == kOk || status == kMissing ? stdout : stderr);
        return status;
    }
    // Like watch(1): on a terminal the screen is drawn anew in place; elsewhere the screens
    // follow each other, a blank line between them.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    int status = kOk;
    // A count of 0 means no limit. The status of the last screen is returned, and the pause comes
    // before every screen but the first, so N screens take N-1 seconds.
    for (long shown = 0; count == 0 || shown < count; ++shown) {
        if (shown > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string out;
        status = Show(path, given, out);
        // Moves the cursor home and clears the screen, so each screen replaces the last.
        if (terminal)
            std::fputs("\033[H\033[2J", stdout);
        else if (shown > 0)
            std::fputs("\n", stdout);
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }
    return status;
}

} // namespace statscommand
