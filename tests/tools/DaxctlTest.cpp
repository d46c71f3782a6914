// The real daxctl from its binary: its command line as users of other tools expect it, the
// sentences it sends, and progress on a terminal only.

#include "../support/Udp.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct SRun {
    int status = -1; // exit status
    std::string out; // standard output
    std::string err; // standard error
};

// Everything a file descriptor gives until its writer is gone (a pty's master reports EIO then).
std::string Drain(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return text;
    }
}

// The sanitizers reserve far more address space than a limit for daxctl itself allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr rlim_t kVerifyAddressSpace = RLIM_INFINITY;
#else
constexpr rlim_t kVerifyAddressSpace = rlim_t(256) << 20;
#endif

// Runs daxctl with the arguments; standard error is a terminal when asked, else a pipe. The
// address space is limited when a limit is given; a run still going after killAfterSeconds (when
// not 0) is ended, and has no exit status.
SRun Daxctl(const std::vector<std::string>& args, bool errIsTerminal = false,
            rlim_t addressSpace = RLIM_INFINITY, unsigned killAfterSeconds = 0) {
    std::vector<std::string> all{std::string(DAX_BIN_DIR) + "/daxctl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    SRun run;
    if (::pipe(out) != 0)
        return run;
    if (errIsTerminal ? ::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0
                      : ::pipe(err) != 0)
        return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        const rlimit limit{addressSpace, addressSpace};
        if (addressSpace != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(126);
        ::alarm(killAfterSeconds);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    run.out = Drain(out[0]);
    run.err = Drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(DaxctlTest, HelpListsCommandsAndEachCommandsOptions) {
    SRun all = Daxctl({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const char* command :
         {"start", "stop", "reset", "quit", "send", "status", "feed", "verify"})
        EXPECT_TRUE(Has(all.out, command)) << command;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"feed", "--help"}, {"help", "feed"}, {"feed", "-h"}}) {
        SRun feed = Daxctl(args);
        EXPECT_EQ(feed.status, 0) << args[0] << " " << args[1];
        EXPECT_TRUE(Has(feed.out, "--rate R")) << feed.out;
        EXPECT_TRUE(Has(feed.out, "--count N")) << feed.out;
    }
    SRun none = Daxctl({});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(Has(none.err, "usage: daxctl COMMAND"));
}

TEST(DaxctlTest, UsageErrorsSayWhatAndWhereToLook) {
    struct SCase {
        std::vector<std::string> args;
        const char* says;
        const char* hint;
    };
    const SCase cases[] = {
        {{"feed", "--count", "5"},
         "the option '--rate' is required but missing",
         "Try 'daxctl feed --help'"},
        {{"start", "--bogus", "1"}, "unrecognised option '--bogus'", "Try 'daxctl start --help'"},
        {{"start", "--interval", "soon"},
         "the argument ('soon') for option '--interval' is invalid",
         "Try 'daxctl start --help'"},
        {{"start", "--p", "x"}, "ambiguous", "Try 'daxctl start --help'"},
        {{"start", "--interval"}, "the required argument for option '--interval' is missing", ""},
        {{"stop", "extra"}, "too many positional options", "Try 'daxctl stop --help'"},
        {{"launch"}, "unknown command 'launch'", "Try 'daxctl --help'"},
        {{"--rate", "5"}, "the command comes first", "Try 'daxctl --help'"},
        {{"start", "--interval", "0", "--port", "9"}, "--interval must be a number from 1", ""},
        {{"feed", "--rate", "1", "--count", "2", "--first", "4294967295"},
         "runs past the last sequence number 4294967295",
         ""},
        {{"feed", "--rate", "1", "--count", "1", "--size", "12"}, "--size must be a number", ""},
    };
    for (const SCase& c : cases) {
        SRun run = Daxctl(c.args);
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << run.err;
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        EXPECT_TRUE(Has(run.err, c.hint)) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(DaxctlTest, AbbreviatedOptionsAndEqualsSignsSendTheSentence) {
    testsupport::UdpListener logger(0);
    ASSERT_TRUE(logger.Ok());
    const std::string port = std::to_string(logger.Port());
    struct SCase {
        std::vector<std::string> args;
        const char* sentence;
    };
    const SCase cases[] = {
        {{"start", "--po=" + port, "--dir=/data/dax", "--int", "5"}, "$VTORM,180,/data/dax,,5\n\r"},
        {{"start", "--port", port, "--pat=X_TOKS_.dax"}, "$VTORM,180,,X_TOKS_.dax,\n\r"},
        {{"stop", "--po", port}, "$VTORM,181,\n\r"},
        {{"send", "--port=" + port, "$VTORM,15"}, "$VTORM,15\n\r"},
    };
    for (const SCase& c : cases) {
        SRun run = Daxctl(c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string got;
        ASSERT_TRUE(logger.Receive(&got, std::chrono::seconds(5))) << c.args[0];
        EXPECT_EQ(got, c.sentence);
    }
}

// A temporary directory removed with what the test wrote into it.
struct STempDir {
    STempDir() {
        char name[] = "/tmp/daxctl-test.XXXXXX";
        if (::mkdtemp(name))
            path = name;
    }
    ~STempDir() {
        for (const std::string& f : files)
            ::unlink(f.c_str());
        ::rmdir(path.c_str());
    }
    std::string Write(const std::string& name, const std::string& content) {
        files.push_back(path + "/" + name);
        std::ofstream(files.back(), std::ios::binary) << content;
        return files.back();
    }
    std::string path;
    std::vector<std::string> files;
};

std::string Datagram(uint32_t sequence, std::size_t size) {
    std::string d;
    feed::MakeDatagram(sequence, size, d);
    return d;
}

// verify believes no number it reads: damage to a number is damage, and neither the numbers nor
// their spread size the memory it takes.
TEST(DaxctlTest, VerifyJudgesEveryNumberWithinBoundedMemory) {
    STempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string damaged;
    for (uint32_t s = 0; s < 1000; ++s) {
        std::string d = Datagram(s, 1400);
        if (s == 500)
            d[11] = 0x10;
        damaged += d;
    }
    struct SCase {
        std::vector<std::string> options;
        std::string content;
        int status;
        const char* says;
        const char* err;
    };
    const SCase cases[] = {
        {{},
         damaged,
         1,
         "datagrams 999, sequence 0..999, missing 1, repeated 0, out-of-order 0, damaged 1",
         ""},
        {{},
         Datagram(0xffffffffu, 16) + Datagram(0, 16),
         1,
         "sequence 0..4294967295, missing 4294967294, repeated 0, out-of-order 1",
         ""},
        {{}, std::string("\x0c\0\0\0#DAX\xff\xff\xff\x7f", 12), 1, "datagrams 0,", "no datagram"},
        {{}, "", 1, "datagrams 0,", "no datagram in the file"},
        {{"--expect", "0"}, "", 0, "datagrams 0,", ""},
    };
    int n = 0;
    for (const SCase& c : cases) {
        std::vector<std::string> args{"verify"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.Write(std::to_string(n++) + ".dax", c.content));
        const SRun run = Daxctl(args, false, kVerifyAddressSpace);
        EXPECT_EQ(run.status, c.status) << c.says << "\n" << run.out << run.err;
        EXPECT_TRUE(Has(run.out, c.says)) << run.out;
        EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    }
}

// Two restarts within one second: the earlier file moved aside sorts after the newer one that
// took its name, as a shell's glob gives them; verify reads them as they were recorded.
TEST(DaxctlTest, VerifyReadsAMovedAsideFileBeforeTheOneThatTookItsName) {
    STempDir dir;
    ASSERT_FALSE(dir.path.empty());
    auto numbers = [](uint32_t from, uint32_t to) {
        std::string content;
        for (uint32_t s = from; s < to; ++s)
            content += Datagram(s, 200);
        return content;
    };
    const std::vector<std::string> sorted{
        dir.Write("DAX_20261214_065300.dax", numbers(0, 300)),
        dir.Write("DAX_20261214_065310.dax", numbers(600, 900)),
        dir.Write("DAX_20261214_065310_261214065310.dax", numbers(300, 600)),
    };
    std::vector<std::string> args{"verify"};
    args.insert(args.end(), sorted.begin(), sorted.end());
    const SRun run = Daxctl(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "datagrams 900, sequence 0..899, missing 0, repeated 0, "
                             "out-of-order 0, damaged 0"))
        << run.out;
}

// The numbers end at 2^32 - 1 and are never wrapped round.
TEST(DaxctlTest, FeedSendsUpToTheLastSequenceNumber) {
    testsupport::UdpListener sink(0);
    ASSERT_TRUE(sink.Ok());
    const SRun run = Daxctl({"feed", "--rate", "1000", "--count", "2", "--first", "4294967294",
                             "--size", "16", "--port", std::to_string(sink.Port())});
    ASSERT_EQ(run.status, 0) << run.err;
    for (uint32_t s : {0xfffffffeu, 0xffffffffu}) {
        std::string got;
        ASSERT_TRUE(sink.Receive(&got, std::chrono::seconds(5)));
        EXPECT_EQ(got, Datagram(s, 16));
    }
}

// Progress is for a person at a terminal; a pipe or a log gets the same output as before.
TEST(DaxctlTest, ProgressOnlyWhenStandardErrorIsATerminal) {
    char dir[] = "/tmp/daxctl-test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/rec.dax";
    {
        std::ofstream out(file, std::ios::binary);
        std::string d;
        for (uint32_t s = 0; s < 200; ++s) {
            feed::MakeDatagram(s, 1400, d);
            out << d;
        }
    }
    testsupport::UdpListener sink(0);
    ASSERT_TRUE(sink.Ok());
    const std::vector<std::string> feed{"feed",    "--rate", "2000",
                                        "--count", "300",    "--size",
                                        "64",      "--port", std::to_string(sink.Port())};
    const std::vector<std::string> verify{"verify", "--expect", "200", file};

    struct SCleanup {
        std::string file, dir;
        ~SCleanup() {
            ::unlink(file.c_str());
            ::rmdir(dir.c_str());
        }
    } cleanup{file, dir};
    for (bool terminal : {false, true}) {
        SRun v = Daxctl(verify, terminal);
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_TRUE(Has(v.out, "datagrams 200,")) << v.out;
        SRun f = Daxctl(feed, terminal);
        EXPECT_EQ(f.status, 0) << f.err;
        if (terminal) {
            EXPECT_TRUE(Has(v.err, "\rverify: 273.4 KiB of 273.4 KiB (100%)")) << v.err;
            EXPECT_TRUE(Has(f.err, "\rfeed: 300 of 300 datagrams (100%)")) << f.err;
        } else {
            EXPECT_EQ(v.err, "");
            EXPECT_FALSE(Has(f.err, "\r")) << f.err;
            EXPECT_TRUE(Has(f.err, "daxctl: sent 300 datagrams")) << f.err;
        }
    }
}

// A pipe's size is not known beforehand: with one among the files the line shows what was read,
// never a percentage past 100.
TEST(DaxctlTest, ProgressWithAPipeHasNoTotal) {
    STempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string first;
    for (uint32_t s = 0; s < 200; ++s)
        first += Datagram(s, 1400);
    const std::string file = dir.Write("first.dax", first);
    const std::string fifo = dir.path + "/pipe.dax";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.files.push_back(fifo);
    // Opened before verify runs, so that verify finds a writer and reads to its end; not
    // inherited by verify, which would then wait for itself to close it.
    std::promise<void> opened;
    std::thread writer([&fifo, &opened] {
        const int out = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        opened.set_value();
        for (uint32_t s = 200; s < 400 && out >= 0; ++s) {
            const std::string d = Datagram(s, 1400);
            if (::write(out, d.data(), d.size()) != static_cast<ssize_t>(d.size()))
                break;
        }
        if (out >= 0)
            ::close(out);
    });
    const int holder = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC); // until the writer is in
    opened.get_future().wait();
    const SRun run = Daxctl({"verify", file, fifo}, true);
    writer.join();
    ::close(holder);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "\rverify: 546.9 KiB")) << run.err;
    EXPECT_FALSE(Has(run.err, "%")) << run.err;
}

// verify never waits without end: a device (which may never end, or act on being opened) or a
// directory is refused before it is opened; a FIFO nobody writes reads as empty at once.
TEST(DaxctlTest, VerifyRefusesDevicesAndNeverWaitsForAWriter) {
    STempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string good = dir.Write("good.dax", Datagram(0, 1400));
    const std::string fifo = dir.path + "/pipe.dax";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.files.push_back(fifo);
    const std::string zeros = dir.path + "/zeros.dax";
    ASSERT_EQ(::symlink("/dev/zero", zeros.c_str()), 0);
    dir.files.push_back(zeros);
    struct SCase {
        std::string path; // what verify is given after a good file
        int status;       // its exit status
        std::string says; // on standard error
    };
    const std::vector<SCase> cases{
        {"/dev/zero", 3, "daxctl: cannot read /dev/zero: it is a character device, not a regular file"},
        {zeros, 3, "daxctl: cannot read " + zeros + ": it is a character device, not a regular file"},
        {dir.path, 3, "daxctl: cannot read " + dir.path + ": it is a directory, not a regular file"},
        {fifo, 0, ""},
    };
    for (const SCase& c : cases) {
        const SRun run = Daxctl({"verify", good, c.path}, false, kVerifyAddressSpace, 30);
        EXPECT_EQ(run.status, c.status) << c.path << "\n" << run.out << run.err;
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        if (c.status != 0)
            EXPECT_EQ(run.out, "") << c.path;
        else
            EXPECT_TRUE(Has(run.out, "datagrams 1")) << run.out;
    }
}

// A metrics file as the logger writes it, the parts stats reads.
const char* const kMetrics = "# TYPE daxlogger_datagrams_written_total counter\n"
                             "daxlogger_datagrams_written_total 1234567\n"
                             "daxlogger_logging 1\n"
                             "daxlogger_state{state=\"ACTIVE_LOGGING\"} 1\n"
                             "daxlogger_info{version=\"1.0.0\",file=\"/srv/dax/a.dax\"} 1\n";

// Fresh, stale by its age, missing at the default place or at the given one, not a metrics
// file: what stats says and its exit status.
TEST(DaxctlTest, StatsCallsAnOldFileStaleAndSaysWhereAMissingOneWasLookedFor) {
    char dir[] = "/tmp/daxstatsXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/daxlogger.prom";
    std::ofstream(file) << kMetrics;

    SRun fresh = Daxctl({"stats", "--file", file});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_TRUE(Has(fresh.out, "1,234,567 datagrams")) << fresh.out;
    EXPECT_TRUE(Has(fresh.out, "/srv/dax/a.dax")) << fresh.out;
    EXPECT_FALSE(Has(fresh.out, "STALE")) << fresh.out;

    // Abbreviated as the manual allows, like the other commands' options.
    SRun abbreviated = Daxctl({"stats", "--fi=" + file, "--wat", "--co", "1"});
    EXPECT_EQ(abbreviated.status, 0) << abbreviated.err << abbreviated.out;
    EXPECT_TRUE(Has(abbreviated.out, "1,234,567 datagrams")) << abbreviated.out;

    const timespec old[2] = {{::time(nullptr) - 20, 0}, {::time(nullptr) - 20, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    SRun stale = Daxctl({"stats", "--file=" + file});
    EXPECT_EQ(stale.status, 1);
    EXPECT_TRUE(Has(stale.out, "STALE: written 20 s ago")) << stale.out;

    ::setenv("VORM_ROOT", dir, 1);
    SRun byName = Daxctl({"stats", "--name", "Survey2"});
    ::unsetenv("VORM_ROOT");
    EXPECT_EQ(byName.status, 1);
    EXPECT_TRUE(Has(byName.out, "No metrics file at " + std::string(dir) + "/c/temp/survey2.prom" +
                                    " (the default for VORM_ROOT=" + dir + ")"))
        << byName.out;
    EXPECT_TRUE(Has(byName.out, "not running")) << byName.out;

    SRun given = Daxctl({"stats", "--file", file + ".gone"});
    EXPECT_EQ(given.status, 1);
    EXPECT_TRUE(Has(given.out, "(given with --file)")) << given.out;

    std::ofstream(file) << "this is not\n";
    SRun other = Daxctl({"stats", "--file", file});
    EXPECT_EQ(other.status, 3);
    EXPECT_TRUE(Has(other.err, "is not a metrics file of DAXLogger")) << other.err;

    // --watch: one screen a second; into a pipe one after the other.
    std::ofstream(file) << kMetrics;
    SRun watch = Daxctl({"stats", "--watch", "--count", "2", "--file", file});
    EXPECT_EQ(watch.status, 0);
    const std::size_t first = watch.out.find("1,234,567 datagrams");
    EXPECT_TRUE(first != std::string::npos &&
                watch.out.find("1,234,567 datagrams", first + 1) != std::string::npos)
        << watch.out;
    EXPECT_FALSE(Has(watch.out, "\033[")) << "no terminal, no cursor control";
    // On a terminal (script(1) gives it one), each screen is drawn over the last one.
    const std::string command = "script -qec \"" DAX_BIN_DIR
                                "/daxctl stats --watch --count 2 --file " +
                                file + "\" /dev/null </dev/null";
    std::string screens;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
            screens.append(buf, n);
        EXPECT_EQ(::pclose(pipe), 0);
    }
    const std::size_t home = screens.find("\033[H\033[2J");
    EXPECT_TRUE(home != std::string::npos &&
                screens.find("\033[H\033[2J", home + 1) != std::string::npos)
        << screens;
    for (const char* wrong : {"--count=0", "--file", "--bogus"}) {
        SRun bad = Daxctl({"stats", wrong});
        EXPECT_EQ(bad.status, 2) << wrong;
        EXPECT_TRUE(Has(bad.err, "daxctl stats: ")) << bad.err;
    }
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

} // namespace
