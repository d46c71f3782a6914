// The metrics file's text: label values escaped as the exposition format asks, the whole text
// accepted by a strict parser (promtool check metrics), and read back by daxctl stats as written;
// and its writer: on request, with the rate between two writes, failures said once.

#include "logger/MetricsText.h"
#include "logger/DAXControl.h"
#include "logger/MetricsWriter.h"
#include "tests/support/Shell.h"
#include "tools/StatsCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// promtool check metrics on the text: its exit status and what it said.
int Promtool(const std::string& text, std::string* said) {
    char path[] = "/tmp/daxmetricsXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    close(fd);
    std::ofstream(path, std::ios::binary) << text;
    const testsupport::SRun run =
        testsupport::Shell(std::string("promtool check metrics < ") + path);
    *said += run.text;
    unlink(path);
    return run.status;
}

bool HavePromtool() {
    return std::system("command -v promtool >/dev/null 2>&1") == 0;
}

SMetricsFigures Sample() {
    SMetricsFigures f;
    f.received = 1234567;
    f.written = 1234560;
    f.bytesWritten = 1728384000;
    f.lostKernel = 1;
    f.lostQueue = 2;
    f.lostWrite = 4;
    f.state = CDAXControl::ACTIVE_LOGGING;
    f.logging = true;
    f.file = "/srv/dax/DAX20261213_120000.dax";
    f.filesClosed = 3;
    f.queueBytes = 4096;
    f.queueLimitBytes = 268435456;
    f.freeKnown = true;
    f.freeBytes = uint64_t(86400) * 1000 * 1400; // a day at 1,000 datagrams of 1,400 bytes
    f.lastDatagramTime = 1797170000;
    f.startTime = 1797160000.25;
    f.recordingGapSeconds = 12.345;
    f.recordingGapEndTime = 1797160100.5;
    f.writtenPerSecond = 1000;
    f.bytesPerSecond = 1400000;
    f.intervalSeconds = 5.002;
    f.version = "1.0.0";
    return f;
}

TEST(MetricsTextTest, LabelValuesAreEscapedAndMadeUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/srv/dax/a.dax", "/srv/dax/a.dax"},
        {R"(C:\ormdata\x.dax)", R"(C:\\ormdata\\x.dax)"},
        {"say \"hi\"", R"(say \"hi\")"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},                             // allowed as they are
        {"Fjord \xc3\xa6\xc3\xb8\xc3\xa5", "Fjord \xc3\xa6\xc3\xb8\xc3\xa5"}, // UTF-8 kept
        {"latin1 \xe6.dax", "latin1 \xef\xbf\xbd.dax"},                       // a stray byte
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"}, // a sequence cut short
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
}

// A strict parser takes the text, also with a file name that holds every character that needs
// escaping; and it is strict: it refuses the lines a careless writer would make.
TEST(MetricsTextTest, StrictParserAcceptsTheTextAndRefusesMalformedLines) {
    ASSERT_TRUE(HavePromtool()) << "promtool is missing: scripts/deps installs it (prometheus)";
    SMetricsFigures f = Sample();
    f.file = "/srv/dax/\"odd\" name\\with\nline and \xe6.dax";
    std::string said;
    EXPECT_EQ(Promtool(MetricsText(f), &said), 0) << said << MetricsText(f);
    f.freeKnown = false; // the family is left out until a log directory is known
    said.clear();
    EXPECT_EQ(Promtool(MetricsText(f), &said), 0) << said;

    const std::string good = "# HELP daxlogger_x_total X.\n# TYPE daxlogger_x_total counter\n";
    const char* const malformed[] = {
        "daxlogger_x_total{file=\"a\"b\"} 1\n",  // quote not escaped
        "daxlogger_x_total{file=\"a\nb\"} 1\n",  // raw line feed in a value
        "daxlogger_x_total 1,000\n",             // grouped digits
        "daxlogger_x_total{file=\"a\\q\"} 1\n",  // unknown escape
        "daxlogger x_total 1\n",                 // blank in the name
        "daxlogger_x_total{file=\"a\xe6\"} 1\n", // a value that is not UTF-8
    };
    for (const char* line : malformed) {
        said.clear();
        EXPECT_NE(Promtool(good + line, &said), 0) << line;
    }
}

TEST(MetricsTextTest, StatsReadsBackWhatTheLoggerWrites) {
    SMetricsFigures f = Sample();
    f.file = "/srv/dax/\"odd\" name\\with\nline.dax";
    std::map<std::string, double> samples;
    std::map<std::string, std::string> info;
    std::string error;
    ASSERT_TRUE(statscommand::ReadExposition(MetricsText(f), &samples, &info, &error)) << error;
    EXPECT_EQ(info["file"], f.file);
    EXPECT_EQ(info["version"], "1.0.0");
    EXPECT_EQ(samples["daxlogger_datagrams_written_total"], 1234560);
    EXPECT_EQ(samples["daxlogger_datagrams_lost_total{cause=write}"], 4);
    EXPECT_EQ(samples["daxlogger_state{state=ACTIVE_LOGGING}"], 1);
    EXPECT_EQ(samples["daxlogger_state{state=WAIT_LOGGING}"], 0);
    EXPECT_EQ(samples["daxlogger_start_time_seconds"], 1797160000.25);
    EXPECT_EQ(samples["daxlogger_recording_gap_seconds"], 12.345);
    EXPECT_EQ(samples["daxlogger_recording_gap_end_timestamp_seconds"], 1797160100.5);

    for (const char* bad : {"daxlogger_x{a=\"1\" 2\n", "daxlogger_x\n", "daxlogger_x one\n"}) {
        samples.clear();
        EXPECT_FALSE(statscommand::ReadExposition(bad, &samples, &info, &error)) << bad;
    }
}

TEST(MetricsTextTest, ScreenGroupsThousandsGivesUnitsAndTheTimeLeft) {
    std::map<std::string, double> samples;
    std::map<std::string, std::string> info;
    std::string error;
    ASSERT_TRUE(statscommand::ReadExposition(MetricsText(Sample()), &samples, &info, &error));
    const double now = 1797170002;
    const std::string screen = statscommand::Screen(samples, info, "/x.prom", 2, now);
    for (const char* part :
         {"Updated 2 s ago", "logging (ACTIVE_LOGGING)", "/srv/dax/DAX20261213_120000.dax",
          "1,000.0 datagrams/s, 1.3 MiB/s", "over the last 5.0 s",
          "1,234,567 datagrams, the last 2 s ago", "1,234,560 datagrams, 1.6 GiB; 3 files closed",
          "7 datagrams (kernel 1, queue 2, write 4)", "4.0 KiB of 256.0 MiB",
          "about 1 d 0 h at the present rate",
          "Gap          12 s with nothing recorded before the resume, 2 h 45 min ago"})
        EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
    EXPECT_EQ(screen.find("STALE"), std::string::npos);

    const std::string stale = statscommand::Screen(samples, info, "/x.prom", 16, now);
    EXPECT_NE(stale.find("STALE: written 16 s ago"), std::string::npos) << stale;
}

// What an administrator reads after a stop, of an ended logger, and of an idle one that a
// stream reaches: nothing that is no longer so, every line within 80 columns.
TEST(MetricsTextTest, ScreenOfAStoppedOrEndedLoggerShowsOnlyWhatStillHolds) {
    SMetricsFigures f = Sample();
    f.state = CDAXControl::WAIT_LOGGING;
    f.logging = false;
    f.filesClosed = 1;
    f.discarded = 200;
    f.file.clear();
    std::map<std::string, double> samples;
    std::map<std::string, std::string> info;
    std::string error;
    ASSERT_TRUE(statscommand::ReadExposition(MetricsText(f), &samples, &info, &error)) << error;
    EXPECT_EQ(samples["daxlogger_datagrams_discarded_total"], 200);
    const double now = 1797170002;
    for (double age : {2.0, 41.0}) {
        const std::string screen = statscommand::Screen(samples, info, "/x.prom", age, now);
        for (const char* part : {"; 1 file closed", "Rate         none: not logging",
                                 "Discarded    200 datagrams that arrived while logging was off"})
            EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
        EXPECT_EQ(screen.find("present rate"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("datagrams/s"), std::string::npos) << screen;
        std::istringstream lines(screen);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
    }
    // Ended, for all stats knows: no age of a run that is over.
    const std::string stale = statscommand::Screen(samples, info, "/x.prom", 41, now);
    const std::size_t state = stale.find("State");
    const std::string stateLine = stale.substr(state, stale.find('\n', state) - state);
    EXPECT_EQ(stateLine.find("ago"), std::string::npos) << stateLine;
    EXPECT_NE(stale.find(", had run "), std::string::npos) << stale;
    EXPECT_NE(stale.find("the logger has ended\nor cannot write it"), std::string::npos) << stale;
}

// The writer on its own, with counters set by the test and a real file.
TEST(MetricsWriterTest, WritesOnRequestWithTheRateBetweenWritesAndSaysAFailureOnce) {
    char dir[] = "/tmp/daxwriterXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string blocked = std::string(dir) + "/sub";
    const std::string path = blocked + "/dax.prom";
    std::ofstream(blocked) << "a file where the directory should be";
    std::atomic<uint64_t> written{0}, received{0};
    std::mutex traceLock;
    std::vector<std::string> traces;
    auto lines = [&] {
        std::lock_guard<std::mutex> guard(traceLock);
        return traces;
    };
    auto read = [&](std::map<std::string, double>& samples) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::map<std::string, std::string> info;
        std::string error;
        samples.clear();
        return !text.empty() && statscommand::ReadExposition(text, &samples, &info, &error);
    };
    auto waitFor = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 300 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    CMetricsWriter writer(
        path,
        [&] {
            SMetricsFigures f;
            f.written = written;
            f.bytesWritten = written * 100;
            return f;
        },
        [&]() -> uint64_t { return received; },
        [&](const std::string& text) {
            std::lock_guard<std::mutex> guard(traceLock);
            traces.push_back(text);
        });
    writer.Start();
    ASSERT_TRUE(waitFor([&] { return lines().size() == 1; }));
    writer.WriteSoon();
    writer.WriteSoon();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(lines().size(), 1u) << "a failure that lasts is said once";
    EXPECT_NE(lines()[0].find("Not able to write the metrics file " + path + ": Not a directory"),
              std::string::npos)
        << lines()[0];

    ASSERT_EQ(unlink(blocked.c_str()), 0); // the directory is made when it is missing
    written = 1000;
    received = 7;
    writer.WriteSoon();
    std::map<std::string, double> m;
    ASSERT_TRUE(waitFor([&] { return read(m) && m["daxlogger_datagrams_written_total"] == 1000; }));
    ASSERT_TRUE(waitFor([&] { return lines().size() == 2; }));
    EXPECT_NE(lines()[1].find("is written again"), std::string::npos) << lines()[1];
    // The rate is taken from the previous reading, which had 0.
    const double interval = m["daxlogger_write_rate_interval_seconds"];
    EXPECT_GT(interval, 0.05);
    EXPECT_NEAR(m["daxlogger_write_rate_datagrams_per_second"] * interval, 1000, 1e-6);
    EXPECT_NEAR(m["daxlogger_write_rate_bytes_per_second"] * interval, 100000, 1e-3);
    const double now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_NEAR(m["daxlogger_last_datagram_timestamp_seconds"], now, 2);

    written = 1500; // the last write comes with the stop
    writer.Stop();
    ASSERT_TRUE(read(m));
    EXPECT_EQ(m["daxlogger_datagrams_written_total"], 1500);
    EXPECT_EQ(access((std::string(dir) + "/sub/.dax.prom.tmp").c_str(), F_OK), -1)
        << "no temporary is left behind";
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

} // namespace
