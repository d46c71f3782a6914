// daxctl: the operator's and integrator's tool for a running DAXLogger.
//   start/stop/reset/quit/send  steer the logger with command sentences
//   status                      print the status sentences sent to the operator interface
//   feed                        simulate a sensor sending "#DAX" datagrams at a paced rate
//   verify                      check recorded .dax files for lost, repeated or damaged datagrams
//   stats                       the logger's metrics file on one screen (StatsCommand)

#include "ipc/PortDirectory.h"
#include "platform/ServiceState.h"
#include "tools/Checksum.h"
#include "tools/CommandDelivery.h"
#include "tools/FeedFormat.h"
#include "tools/RecordingOrder.h"
#include "tools/VerifyFiles.h"
#include "tools/Progress.h"
#include "tools/StatsCommand.h"
#include "tools/TokenCommand.h"

#include <boost/program_options.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace po = boost::program_options;

namespace {

// Exit codes scripts can rely on.
constexpr int kOk = 0;
constexpr int kLoss = 1;  // verify found loss or damage; status saw nothing in time; nobody
                          // took a start, stop, reset or quit
constexpr int kUsage = 2; // the command line is wrong
constexpr int kError = 3; // the system refused (socket, file)

// The operator interface's port, where the logger sends its status sentences.
constexpr uint16_t kStatusPort = 4002;
// The command port daxlogger-command.socket holds.
constexpr uint16_t kServiceCommandPort = 5094;
// How long a start or reset waits for the status that follows it.
constexpr std::chrono::milliseconds kStatusWait{2000};

// Printed to stdout by --help and help, with the stats and token help after it. It goes to stderr,
// with exit 2, when no command is given.
const char* const kHelp = R"(usage: daxctl COMMAND [OPTIONS]

Steering (sent to 127.0.0.1, command port of the process name, default DAXLOGGER):
  start [--dir D] [--pattern P] [--interval N]
                      start logging; an omitted field takes the logger's token value
  stop                stop logging and close the file
  reset               reset the parameters to their defaults
  quit                end the logger
  send RAW            send RAW as one sentence; \n and \r in RAW stand for line feed and
                      carriage return, and "\n\r" is appended when RAW has no terminator
  common options:     --name NAME (process name), --port N (command port instead of the name)
  start, stop, reset and quit say whether a logger took the sentence (exit 1 when nothing
  listens on the command port) and start and reset, where 127.0.0.1:4002 is free, the state
  it then reports;
  --no-wait sends and returns at once

Watching:
  status [--count N] [--timeout S]
                      listen on 127.0.0.1:4002 and print each status sentence with its time;
                      ends after N sentences or S seconds (exit 1 when none came)

Testing:
  feed --rate R --count N [--size S] [--port P] [--first K]
                      send N "#DAX" datagrams of S bytes (16..65507, default 1400) at R per
                      second to 127.0.0.1:P (default 3041); bytes 0-3 hold the length, 8-11 a
                      sequence number starting at K (default 0), 12-15 its check
  verify [--expect N] FILE...
                      split the files (in the order given, but a file moved aside before
                      the one that took its name) into datagrams and report intact,
                      missing, repeated, out-of-order and damaged ones; --expect N counts
                      missing numbers against 0..N-1; exit 1 on any loss or damage, and on
                      files without any datagram unless --expect 0; each file is checked
                      against its checksum file FILE.sha256 (checksum ok or MISMATCH, exit 1
                      on a mismatch); a file without one is being written, or was not
                      closed by the logger

"daxctl COMMAND --help" lists the command's options. Options may be abbreviated while they
stay unique (--int 30) and take their value after a blank or '=' (--interval=30). On a
terminal, feed and verify show their progress on standard error.

Exit status: 0 success, 1 loss found (verify), nothing received (status), a missing or
stale metrics file (stats) or no logger on the command port (start, stop, reset, quit), 2 usage
error (a token value out of range included), 3 system error.
)";

// One command line after parsing.
struct SArgs {
    po::variables_map values;            // the options given, with their defaults
    std::vector<std::string> positional; // RAW of send, FILE... of verify
};

// The text of a text option, null when it was not given.
const std::string* Option(const SArgs& a, const std::string& key) {
    // The pointer points into a.values, so it stays valid only as long as a does.
    return a.values.count(key) ? &a.values[key].as<std::string>() : nullptr;
}

// A number option within [min, max]; value stays as it is when the option was not given.
bool NumberOption(const SArgs& a, const std::string& key, double min, double max, double& value) {
    // An absent option leaves value untouched, so the caller's starting value serves as the
    // default or as a "not given" mark: -1 for interval in Steer, 0 for the port in CommandPort.
    if (!a.values.count(key))
        return true;
    double d = a.values[key].as<double>();
    // The range test is written negated so that a NaN, which fails every comparison, is refused as
    // well.
    if (!(d >= min && d <= max)) {
        std::fprintf(stderr, "daxctl: --%s must be a number from %g to %g, not %g\n", key.c_str(),
                     min, max, d);
        return false;
    }
    value = d;
    return true;
}

// These commands send one sentence to a command port, and all of them take --name and --port.
bool IsSteering(const std::string& command) {
    return command == "start" || command == "stop" || command == "reset" || command == "quit" ||
           command == "send";
}

// The commands that find out whether a logger took their sentence.
bool IsChecked(const std::string& command) {
    return command == "start" || command == "stop" || command == "reset" || command == "quit";
}

// The commands handled by ParseCommandLine. token and stats are sent on in main before this list
// is consulted.
bool IsCommand(const std::string& command) {
    return IsSteering(command) || command == "status" || command == "feed" || command == "verify";
}

// The options a command takes, as its --help lists them.
po::options_description CommandOptions(const std::string& command) {
    // The same description is used for parsing and for the --help text, so the two cannot drift
    // apart.
    po::options_description d("Options of daxctl " + command);
    // clang-format off
    d.add_options()("help,h", "show this help and exit");
    if (command == "start")
        d.add_options()
            ("dir", po::value<std::string>()->value_name("D"), "directory of the .dax files")
            ("pattern", po::value<std::string>()->value_name("P"),
             "file-name pattern with _TOKY_ _TOKM_ _TOKD_ _TOKH_ _TOKN_ _TOKS_")
            ("interval", po::value<double>()->value_name("N"), "minutes between new files");
    // start falls into all three groups: its own fields, the port options and --no-wait.
    if (IsSteering(command))
        d.add_options()
            ("name", po::value<std::string>()->value_name("NAME"),
             "process name whose command port the port directory gives (default DAXLOGGER)")
            ("port", po::value<double>()->value_name("N"), "command port instead of the name's");
    if (IsChecked(command))
        d.add_options()
            ("no-wait", "send and return: no check that a logger took it, no wait for its status");
    if (command == "status")
        d.add_options()
            ("count", po::value<double>()->value_name("N"), "end after N status sentences")
            ("timeout", po::value<double>()->value_name("S"), "end after S seconds");
    // rate and count are required, so po::notify throws when either is missing. size, port and
    // first have defaults, so values.count finds them and Feed always range-checks them.
    if (command == "feed")
        d.add_options()
            ("rate", po::value<double>()->value_name("R")->required(), "datagrams per second")
            ("count", po::value<double>()->value_name("N")->required(), "datagrams to send")
            ("size", po::value<double>()->value_name("S")->default_value(1400),
             "bytes per datagram, 16..65507")
            ("port", po::value<double>()->value_name("P")->default_value(3041),
             "data port on 127.0.0.1")
            ("first", po::value<double>()->value_name("K")->default_value(0),
             "sequence number of the first datagram");
    if (command == "verify")
        d.add_options()
            ("expect", po::value<double>()->value_name("N"),
             "datagrams sent (numbers 0..N-1); missing ones are counted against it; "
             "0 accepts files without any datagram");
    // clang-format on
    return d;
}

// "daxctl start: the option ... " and where to look, as other tools say it.
int UsageError(const std::string& command, const std::string& text) {
    // With an empty command, as for an unknown command, this prints "daxctl: unknown command 'x'"
    // and then "Try 'daxctl --help'".
    std::fprintf(stderr, "daxctl%s%s: %s\nTry 'daxctl%s%s --help' for more information.\n",
                 command.empty() ? "" : " ", command.c_str(), text.c_str(),
                 command.empty() ? "" : " ", command.c_str());
    return kUsage;
}

// Reads the options and words after the command; false with the exit status in status when the
// command is not to run (help shown, or a usage error reported).
bool ParseCommandLine(const std::string& command, int argc, char** argv, SArgs& a, int& status) {
    // visible is what --help prints. all adds the hidden "word" option, which collects the
    // positional words without showing in the help.
    po::options_description visible = CommandOptions(command);
    po::options_description all;
    all.add(visible);
    po::positional_options_description words;
    if (command == "send" || command == "verify") {
        all.add_options()("word", po::value<std::vector<std::string>>(), "");
        // send takes exactly one positional word, so a second word is a parse error. verify takes
        // any number of words (-1).
        words.add("word", command == "send" ? 1 : -1);
    }
    try {
        // The parser takes its first word for the program's name: here the command.
        po::store(po::command_line_parser(argc - 1, argv + 1)
                      .options(all)
                      .positional(words)
                      .style(po::command_line_style::unix_style)
                      .run(),
                  a.values);
        // Help is handled before notify, so a missing required option such as feed's --rate does
        // not block --help.
        if (a.values.count("help")) {
            std::cout << "usage: daxctl " << command << " [OPTIONS]"
                      << (command == "send"     ? " RAW"
                          : command == "verify" ? " FILE..."
                                                : "")
                      << "\n\n"
                      << visible;
            status = kOk;
            return false;
        }
        // Checks required options. A missing one throws a po::error, which becomes a usage error
        // below.
        po::notify(a.values);
    } catch (const po::error& e) {
        status = UsageError(command, e.what());
        return false;
    }
    if (a.values.count("word"))
        a.positional = a.values["word"].as<std::vector<std::string>>();
    return true;
}

int UdpSocket() {
    // The failure is reported here, so callers only turn -1 into kError.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        std::perror("daxctl: socket");
    return fd;
}

// Sends without any check. It only verifies that every byte went out, since a UDP send does not
// tell whether anyone listened.
int SendOnce(uint16_t port, const std::string& bytes) {
    int fd = UdpSocket();
    if (fd < 0)
        return kError;
    sockaddr_in to = daxctl::Loopback(port);
    ssize_t n =
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) {
        std::perror("daxctl: send");
        return kError;
    }
    return kOk;
}

// Sends a start, stop or reset and says what came of it: taken, with the state the logger then
// reported where the status port was free to listen on; or nobody there (status 1).
int SendChecked(const std::string& command, uint16_t port, const std::string& sentence) {
    // A stop or a quit is answered by no status sentence; a start by one once its first
    // datagram is written, a reset once the parameters are read.
    const bool answered = command == "start" || command == "reset";
    // A socket unit holds the port while the service is down: the kernel takes the sentence,
    // which starts the logger (socket activation), and the logger carries it out once up.
    // Asked before the sending, since a quit ends the service at once.
    std::string serviceDown;
    // Only the service's own command port is held by the socket unit. If that unit is active and
    // daxlogger.service is inactive or failed, the sentence will start the service instead of
    // reaching a running logger.
    if (port == kServiceCommandPort &&
        platform::UnitActiveState("daxlogger-command.socket") == "active") {
        const std::string state = platform::UnitActiveState("daxlogger.service");
        if (state == "inactive" || state == "failed")
            serviceDown = state;
    }
    // For start and reset, Deliver also waits on kStatusPort up to kStatusWait for the status that
    // follows. Stop and quit pass 0 because no status answers them.
    const daxctl::SDelivery d =
        daxctl::Deliver(port, sentence, answered ? kStatusPort : 0, kStatusWait);
    switch (d.delivery) {
    // Nobody on the port is exit 1 (kLoss), kept apart from a send the system refused, which is
    // exit 3.
    case daxctl::Delivery::NobodyThere:
        std::fprintf(stderr,
                     "daxctl %s: nothing listens on the command port 127.0.0.1:%u: no logger "
                     "took the sentence\n",
                     command.c_str(), static_cast<unsigned>(port));
        return kLoss;
    case daxctl::Delivery::Failed:
        std::fprintf(stderr, "daxctl %s: send: %s\n", command.c_str(), std::strerror(d.error));
        return kError;
    case daxctl::Delivery::Taken:
        break;
    }
    std::string said =
        "daxctl " + command + ": the logger on port " + std::to_string(port) + " took the sentence";
    // When the service was down, this message replaces the "took the sentence" one. Any reported
    // status is still appended to it.
    if (!serviceDown.empty())
        said = "daxctl " + command + ": no logger ran (daxlogger.service was " + serviceDown +
               "): the sentence, held by daxlogger-command.socket, starts it, and it carries the "
               "sentence out once up";
    if (!d.status.empty())
        said += "; it reports logging " + d.status;
    else if (answered && d.listened && command == "start")
        said += "; logging starts with the next datagram";
    std::printf("%s\n", said.c_str());
    return kOk;
}

// The command port: --port, else the directory's port for NAME_CMD.
bool CommandPort(const SArgs& a, uint16_t& port) {
    // p stays 0 without --port, and the allowed range starts at 1, so 0 can only mean "not given".
    double p = 0;
    if (!NumberOption(a, "port", 1, 65535, p))
        return false;
    if (p > 0) {
        port = static_cast<uint16_t>(p);
        return true;
    }
    const std::string* name = Option(a, "name");
    // --name FOO looks up FOO_CMD. Without --name, the lookup is DAXLOGGER_CMD.
    std::string channel = (name ? *name : std::string("DAXLOGGER")) + "_CMD";
    // A result of 0 is taken as "not in the directory".
    int found = PortForName(channel.c_str());
    if (found == 0) {
        std::fprintf(stderr,
                     "daxctl: no command port for '%s' in the port directory; give --port\n",
                     channel.c_str());
        return false;
    }
    port = static_cast<uint16_t>(found);
    return true;
}

// Only \n and \r turn into control characters; any other backslash is copied, so "a\t" keeps both
// of its characters.
std::string Unescape(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'n' || raw[i + 1] == 'r')) {
            out += raw[i + 1] == 'n' ? '\n' : '\r';
            ++i;
        } else {
            out += raw[i];
        }
    }
    // size < 2 guards the compare. A text ending "\r\n" still gets "\n\r": "x\r\n" becomes
    // "x\r\n\n\r", and "$VTORM,181" becomes "$VTORM,181\n\r".
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\n\r") != 0)
        out += "\n\r";
    return out;
}

int Steer(const std::string& command, const SArgs& a) {
    uint16_t port = 0;
    if (!CommandPort(a, port))
        return kUsage;
    std::string sentence;
    if (command == "start") {
        // Stays -1 without --interval, so the sentence's interval field is empty and the logger
        // uses its token value.
        double interval = -1;
        if (!NumberOption(a, "interval", 1, 35791, interval))
            return kUsage;
        const std::string* dir = Option(a, "dir");
        const std::string* pattern = Option(a, "pattern");
        // Commas separate sentence fields, so a comma inside dir or pattern would shift every
        // field after it.
        for (const std::string* f : {dir, pattern})
            if (f && f->find(',') != std::string::npos) {
                std::fprintf(stderr, "daxctl: a sentence field cannot hold ',': '%s'\n",
                             f->c_str());
                return kUsage;
            }
        // --dir /data --interval 30 gives "$VTORM,180,/data,,30\n\r". The interval is cut to whole
        // minutes, so 2.9 is sent as "2".
        sentence = "$VTORM,180," + (dir ? *dir : "") + "," + (pattern ? *pattern : "") + "," +
                   (interval > 0 ? std::to_string(static_cast<int>(interval)) : "") + "\n\r";
    } else if (command == "stop") {
        sentence = "$VTORM,181,\n\r";
    } else if (command == "reset") {
        sentence = "$VTORM,6,\n\r";
    } else if (command == "quit") {
        sentence = "$VTORM,24,\n\r";
    } else { // send
        if (a.positional.size() != 1) {
            std::fprintf(stderr,
                         "daxctl: send takes one sentence, e.g. daxctl send '$VTORM,181'\n");
            return kUsage;
        }
        sentence = Unescape(a.positional[0]);
    }
    // send and --no-wait skip the delivery check and the wait for a status.
    if (!IsChecked(command) || a.values.count("no-wait"))
        return SendOnce(port, sentence);
    return SendChecked(command, port, sentence);
}

// Keeps each status sentence on one output line. "$X\r\n" prints as $X\r\n, and a byte 0x07 prints
// as \x07.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

int Status(const SArgs& a) {
    // Both stay 0 when not given. A count of 0 sets no sentence limit, and a timeout of 0 makes
    // poll wait without end.
    double count = 0, timeout = 0;
    if (!NumberOption(a, "count", 1, 1e9, count) ||
        !NumberOption(a, "timeout", 0.001, 1e9, timeout))
        return kUsage;
    int fd = UdpSocket();
    if (fd < 0)
        return kError;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Binds the literal 4002, the same port as kStatusPort.
    sockaddr_in addr = daxctl::Loopback(4002);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr,
                     "daxctl: cannot listen on 127.0.0.1:4002 (%s); is the operator "
                     "interface or another daxctl status running?\n",
                     std::strerror(errno));
        close(fd);
        return kError;
    }
    // --timeout 2.5 gives a deadline 2500 ms away. The deadline is used only when timeout > 0.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    long seen = 0;
    for (;;) {
        int wait = -1;
        if (timeout > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            wait = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        // A poll timeout returns to the top, where the deadline check ends the loop. A poll error
        // simply retries.
        if (poll(&p, 1, wait) <= 0)
            continue;
        char buf[65536];
        // The 65536-byte buffer holds any UDP datagram, so none is cut short. A failed recv is
        // skipped.
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            continue;
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::printf("%s %s\n", stamp, Printable(std::string(buf, static_cast<size_t>(n))).c_str());
        std::fflush(stdout);
        // The sentence is counted only after it is printed, so --count 3 ends right after the
        // third.
        if (count > 0 && ++seen >= count)
            break;
    }
    close(fd);
    // Success needs at least one sentence. A timeout that passes with none gives exit 1.
    return seen > 0 || (count == 0 && timeout == 0) ? kOk : kLoss;
}

int Feed(const SArgs& a) {
    // Sequence numbers are 32 bits: the last one sent is first + count - 1 <= 2^32 - 1.
    constexpr double kNumbers = 4294967296.0;
    // These starting values match the option defaults. rate and count are required, so both are
    // always set.
    double rate = 0, size = 1400, count = 0, port = 3041, first = 0;
    if (!NumberOption(a, "rate", 0.001, 10e6, rate) ||
        !NumberOption(a, "size", feed::kMinSize, feed::kMaxSize, size) ||
        !NumberOption(a, "count", 1, kNumbers, count) || !NumberOption(a, "port", 1, 65535, port) ||
        !NumberOption(a, "first", 0, kNumbers - 1, first))
        return kUsage;
    const uint64_t firstNumber = static_cast<uint64_t>(first);
    const uint64_t total = static_cast<uint64_t>(count);
    // --first 4294967290 --count 10 reaches 4294967300, which exceeds 4294967296, so it is
    // refused: at most 6 datagrams can follow that number.
    if (firstNumber + total > static_cast<uint64_t>(kNumbers)) {
        // Wrapping round would send numbers twice, which verify counts as repeats.
        std::fprintf(
            stderr,
            "daxctl: --first %llu with --count %llu runs past the last sequence number "
            "4294967295; at most %llu datagrams can follow it\n",
            static_cast<unsigned long long>(firstNumber), static_cast<unsigned long long>(total),
            static_cast<unsigned long long>(static_cast<uint64_t>(kNumbers) - firstNumber));
        return kUsage;
    }
    int fd = UdpSocket();
    if (fd < 0)
        return kError;
    // Asks for a 4 MiB send buffer so that bursts at high rates queue in the kernel. The result is
    // unchecked, and the kernel may grant less.
    int sndbuf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sockaddr_in to = daxctl::Loopback(static_cast<uint16_t>(port));
    std::string datagram;
    // At rate 1000, periodNs is 1e6, so each datagram is due 1 ms after the previous one's due
    // time.
    const double periodNs = 1e9 / rate;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // long double keeps nanosecond precision as i grows and tv_sec stays large.
    const long double startNs = start.tv_sec * 1e9L + start.tv_nsec;
    uint64_t failed = 0;
    progress::CProgress shown("feed", {false, "datagrams"}, total);
    for (uint64_t i = 0; i < total; ++i) {
        // Shows the count already sent, before this datagram goes out.
        shown.Update(i);
        // Absolute schedule: datagram i leaves at start + i / rate, so no drift accumulates.
        long double dueNs = startNs + static_cast<long double>(i) * periodNs;
        timespec due{static_cast<time_t>(dueNs / 1e9L), static_cast<long>(std::fmod(dueNs, 1e9L))};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A datagram that is already late is sent without sleeping, so a sender that fell behind
        // catches up in a burst.
        if (now.tv_sec * 1e9L + now.tv_nsec < dueNs)
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
        // firstNumber + i fits in 32 bits thanks to the check above, so the cast loses nothing.
        feed::MakeDatagram(static_cast<uint32_t>(firstNumber + i), static_cast<std::size_t>(size),
                           datagram);
        // ENOBUFS, EAGAIN and EINTR are retried at once until the send succeeds. Any other error
        // counts the datagram as failed and moves on to the next.
        while (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) < 0) {
            if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
                ++failed;
                break;
            }
        }
    }
    close(fd);
    shown.Update(total);
    shown.Finish();
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The time spans from the first schedule point to after the progress finished. The rate
    // printed is datagrams actually sent per second.
    double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    std::fprintf(stderr, "daxctl: sent %llu datagrams of %d bytes in %.3f s (%.1f/s)%s\n",
                 static_cast<unsigned long long>(total - failed), static_cast<int>(size), seconds,
                 seconds > 0 ? (total - failed) / seconds : 0.0,
                 failed ? ", some sends failed" : "");
    return failed ? kError : kOk;
}

int Verify(const SArgs& a) {
    double expect = -1;
    // Accepts 0 to 2^32, and stays -1 when --expect is absent.
    if (!NumberOption(a, "expect", 0, 4294967296.0, expect))
        return kUsage;
    if (a.positional.empty()) {
        std::fprintf(stderr,
                     "daxctl: verify needs the .dax files, e.g. daxctl verify /data/dax/*.dax\n");
        return kUsage;
    }
    // An absent --expect and --expect 0 both pass 0 here. Only expect itself tells them apart, in
    // the empty-recording check below.
    feed::CVerifier verifier(expect > 0 ? static_cast<uint64_t>(expect) : 0);
    checksum::CFileSums sums;
    try {
        // Moved-aside files were written before the file that took their name, which sorts
        // before them.
        if (!feed::ReadFiles(feed::InRecordingOrder(a.positional), verifier, sums))
            return kError;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "daxctl: out of memory while verifying\n");
        return kError;
    }
    feed::SVerifyReport r = verifier.Report();
    // The report is printed before any exit status is chosen, so it is shown whatever the outcome.
    std::printf(
        "files %zu, bytes %llu, datagrams %llu, sequence %u..%u, missing %llu, "
        "repeated %llu, out-of-order %llu, damaged %llu\n",
        a.positional.size(), static_cast<unsigned long long>(r.bytes),
        static_cast<unsigned long long>(r.datagrams), r.first, r.last,
        static_cast<unsigned long long>(r.missing), static_cast<unsigned long long>(r.repeated),
        static_cast<unsigned long long>(r.outOfOrder), static_cast<unsigned long long>(r.corrupt));
    for (const std::string& line : sums.Lines())
        std::printf("%s\n", line.c_str());
    // A checksum mismatch gives exit 1 whatever the datagram counts say.
    if (sums.Failed())
        return kLoss;
    // An empty recording is a success only when nothing was sent.
    if (expect == 0 && r.empty && r.corrupt == 0)
        return kOk;
    // An empty recording without --expect 0 is reported, and Clean then decides the exit status.
    if (r.empty)
        std::fprintf(stderr, "daxctl: no datagram in the %s\n",
                     a.positional.size() == 1 ? "file" : "files");
    return r.Clean() ? kOk : kLoss;
}

} // namespace

int main(int argc, char** argv) {
    // No command: the general help goes to stderr with exit 2.
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return kUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        // "daxctl help feed" is "daxctl feed --help".
        if (command == "help" && argc > 2 && IsCommand(argv[2])) {
            // ParseCommandLine skips argv[0], so the parser sees the command in the program name's
            // place and --help as its only option. The array is writable because char** is taken.
            char help[] = "--help";
            char* args[] = {argv[0], argv[2], help};
            SArgs unused;
            int status = kOk;
            // The false result is ignored, because the help branch set status to kOk, or a parse
            // error set kUsage.
            ParseCommandLine(argv[2], 3, args, unused, status);
            return status;
        }
        std::fputs(kHelp, stdout);
        std::fputs(statscommand::kHelp, stdout);
        std::fputs(tokencommand::kHelp, stdout);
        return kOk;
    }
    // token and stats receive argv starting after their own word and parse it with their own code.
    if (command == "token")
        return tokencommand::Run(argc - 2, argv + 2);
    if (command == "stats")
        return statscommand::Run(argc - 2, argv + 2);
    // "daxctl --rate 5 feed" is refused here, because options must follow the command.
    if (command[0] == '-')
        return UsageError("", "unrecognised option '" + command + "'; the command comes first");
    if (!IsCommand(command))
        return UsageError("", "unknown command '" + command + "'");
    SArgs args;
    int status = kOk;
    // Gets the whole argv, and its skip of argv[0] leaves the command word as the program name.
    if (!ParseCommandLine(command, argc, argv, args, status))
        return status;
    if (IsSteering(command))
        return Steer(command, args);
    if (command == "status")
        return Status(args);
    if (command == "feed")
        return Feed(args);
    // Only verify can remain, since IsCommand allowed no other word.
    return Verify(args);
}
