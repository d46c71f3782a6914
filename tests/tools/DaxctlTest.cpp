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
#include <sys/wait.h>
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

// Runs daxctl with the arguments; standard error is a terminal when asked, else a pipe.
SRun Daxctl(const std::vector<std::string>& args, bool errIsTerminal = false) {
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

} // namespace
