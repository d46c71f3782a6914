// The metrics file of the real logger: its counters against a known feed and a full disk, read
// by promtool, daxctl stats and a real node_exporter, and the option that moves or drops it.

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"

#include "../support/Shell.h"
#include "../support/Udp.h"
#include "bench/StallDisk.h"
#include "tools/StatsCommand.h"

#include "DaxVersion.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

// A file's samples (see statscommand::ReadExposition); empty when it is missing or malformed.
struct SMetrics {
    std::map<std::string, double> samples;
    std::map<std::string, std::string> info;
    double operator[](const std::string& key) const {
        auto it = samples.find(key);
        return it == samples.end() ? -1 : it->second;
    }
};

SMetrics ReadMetrics(const std::string& path) {
    SMetrics m;
    std::string error;
    if (!statscommand::ReadExposition(ReadFile(path), &m.samples, &m.info, &error))
        m.samples.clear();
    return m;
}

// A TCP port on 127.0.0.1 that is free right now.
uint16_t FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The body and head of GET path from 127.0.0.1:port; empty when nothing answers.
std::string HttpGet(uint16_t port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buf[8192];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reply;
}

// Debian's prometheus-node-exporter with only its textfile collector, on a port of its own.
class NodeExporter {
  public:
    explicit NodeExporter(const std::string& textfileDirectory) : m_port(FreeTcpPort()) {
        std::vector<std::string> args{"prometheus-node-exporter", "--collector.disable-defaults",
                                      "--collector.textfile",
                                      "--collector.textfile.directory=" + textfileDirectory,
                                      "--web.listen-address=127.0.0.1:" + std::to_string(m_port)};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~NodeExporter() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    std::string Scrape() const { return HttpGet(m_port, "/metrics"); }

  private:
    uint16_t m_port;
    pid_t m_pid = -1;
};

using MetricsProcessTest = ReliabilityTest;

TEST_F(MetricsProcessTest, AFeedIsCountedInTheFileInStatsAndInANodeExporterScrape) {
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    auto p = Start();
    StartLogging(logDir, "m.dax");
    const uint32_t total = 3000;
    Feeder feeder(dataPort, 3000, total);
    ASSERT_EQ(feeder.Join(), total);
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < total; ++i)
        bytes += Feeder::SizeOf(i, 64, 1400);

    ASSERT_TRUE(WaitUntil(
        [&] { return ReadMetrics(prom)["daxlogger_datagrams_written_total"] == total; }, 20s))
        << ReadFile(prom) << p->Stderr();
    SMetrics m = ReadMetrics(prom);
    EXPECT_EQ(m["daxlogger_datagrams_received_total"], total);
    EXPECT_EQ(m["daxlogger_bytes_written_total"], double(bytes));
    for (const char* cause : {"kernel", "queue", "write"})
        EXPECT_EQ(m[std::string("daxlogger_datagrams_lost_total{cause=") + cause + "}"], 0);
    EXPECT_EQ(m["daxlogger_logging"], 1);
    EXPECT_EQ(m["daxlogger_state{state=ACTIVE_LOGGING}"], 1);
    EXPECT_EQ(m.info["file"], logDir + "/m.dax");
    EXPECT_GT(m["daxlogger_free_bytes"], 0);
    EXPECT_GT(m["daxlogger_last_datagram_timestamp_seconds"], 0);
    EXPECT_GT(m["daxlogger_queue_limit_bytes"], 0);

    SRun run = Shell("promtool check metrics < '" + prom + "'");
    EXPECT_EQ(run.status, 0) << run.text;

    run = Shell("VORM_ROOT='" + suite.Root() + "' " DAX_BIN_DIR "/daxctl stats");
    const std::string& said = run.text;
    EXPECT_EQ(run.status, 0) << said;
    for (const char* part : {"logging (ACTIVE_LOGGING)", "m.dax", "3,000 datagrams",
                             "(kernel 0, queue 0, write 0)", "Free space"})
        EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;

    NodeExporter exporter(suite.Scratch());
    ASSERT_TRUE(exporter.Started()) << "prometheus-node-exporter: scripts/deps installs it";
    std::string scrape;
    EXPECT_TRUE(WaitUntil(
        [&] {
            scrape = exporter.Scrape();
            return scrape.find("\ndaxlogger_datagrams_written_total 3000\n") != std::string::npos;
        },
        20s))
        << scrape;
    EXPECT_NE(scrape.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << scrape;

    // A stop is published at once, not at the next period.
    Command("$VTORM,181,\n\r");
    EXPECT_TRUE(WaitUntil([&] { return ReadMetrics(prom)["daxlogger_logging"] == 0; }, 3s));
    EXPECT_EQ(ReadMetrics(prom)["daxlogger_files_closed_total"], 1);
    // A stream with logging off is discarded as intended, and shows.
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(total + i, 100)));
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadMetrics(prom)["daxlogger_datagrams_discarded_total"] == 200; }, 20s))
        << ReadFile(prom);
    Quit(*p);
    m = ReadMetrics(prom);
    EXPECT_EQ(m["daxlogger_datagrams_written_total"], total);
    EXPECT_EQ(m["daxlogger_datagrams_lost_total{cause=write}"], 0);
    // The build that runs, as its package names it (a checkout's has the commit after "~git").
    EXPECT_EQ(m.info["version"], DAX_VERSION);
    EXPECT_EQ(m["daxlogger_logging"], 0);
    EXPECT_EQ(m.info["file"], "");
}

TEST_F(MetricsProcessTest, AFullDiskShowsAsWriteLosses) {
    std::string why;
    ASSERT_TRUE(MountTmpfs(logDir, false, &why)) << why; // 64 KiB
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    auto p = Start();
    StartLogging(logDir, "full.dax");
    const uint32_t total = 300; // about 200 KiB
    Feeder feeder(dataPort, 2000, total);
    ASSERT_EQ(feeder.Join(), total);
    Command("$VTORM,181,\n\r"); // after the datagrams; the stop publishes the figures at once
    ASSERT_TRUE(WaitUntil(
        [&] {
            SMetrics m = ReadMetrics(prom);
            return m["daxlogger_datagrams_written_total"] +
                       m["daxlogger_datagrams_lost_total{cause=write}"] ==
                   total;
        },
        20s))
        << ReadFile(prom) << p->Stderr();
    SMetrics m = ReadMetrics(prom);
    EXPECT_GT(m["daxlogger_datagrams_lost_total{cause=write}"], 0);
    EXPECT_EQ(m["daxlogger_datagrams_received_total"], total);
    EXPECT_LT(m["daxlogger_free_bytes"], 4096);
    Quit(*p);
    // The file's last figures and the run's closing line agree.
    m = ReadMetrics(prom);
    EXPECT_EQ(RunLosses(p->Stderr()),
              (std::vector<long long>{
                  0, 0, (long long)m["daxlogger_datagrams_lost_total{cause=write}"]}));
}

TEST_F(MetricsProcessTest, OptionPutsTheFileElsewhereOrNowhere) {
    const std::string prom = suite.Scratch() + "/daxlogger.prom";
    {
        auto p = LoggerTest::Start({"-debug", "31", "-metrics", ""});
        Quit(*p);
        EXPECT_EQ(access(prom.c_str(), F_OK), -1);
    }
    const std::string elsewhere = suite.Root() + "/metrics/of/dax.prom"; // made when missing
    auto p = LoggerTest::Start({"-debug", "31", "-metrics", elsewhere});
    EXPECT_TRUE(WaitUntil([&] { return !ReadMetrics(elsewhere).samples.empty(); }, 10s));
    Quit(*p);
    EXPECT_EQ(ReadMetrics(elsewhere)["daxlogger_logging"], 0);
    EXPECT_EQ(ReadFile(prom), "");
}

// The metrics file on a disk that stalls from the start: the logger records everything and
// answers its commands all the same, and at the end it waits for the last write only so long.
TEST_F(MetricsProcessTest, AStalledDiskUnderTheMetricsFileCostsNoDatagram) {
    std::string why;
    if (geteuid() != 0 || !PrivateMounts(&why))
        GTEST_SKIP() << "needs root for a loop mount and fsfreeze " << why;
    const std::string mountAt = suite.Root() + "/metrics-disk";
    bench::CStallDisk disk(suite.Root(), 64, mountAt);
    if (!disk.Ok())
        GTEST_SKIP() << disk.Why();
    ASSERT_TRUE(disk.Freeze());
    auto p = LoggerTest::Start({"-debug", "8", "-metrics", mountAt + "/dax.prom"},
                               "UDP receive starting");
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(kCommandPort); }, 20s));
    StartLogging(logDir, "s.dax");
    const uint32_t total = 4000;
    Feeder feeder(dataPort, 4000, total);
    ASSERT_EQ(feeder.Join(), total);
    Command("$VTORM,181,\n\r"); // a stop asks for a write at once: the job thread must not wait
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams == total; }, 20s))
        << p->Stderr();
    EXPECT_TRUE(p->WaitForStderr("Closed datagram log file", 5s)) << p->Stderr();

    Command("$VTORM,24,\n\r");
    EXPECT_TRUE(p->WaitForStderr("was not written at the end: its disk does not answer", 10s))
        << p->Stderr();
    ASSERT_TRUE(disk.Thaw());
    int status = -1;
    ASSERT_TRUE(p->WaitExit(20s, &status)) << p->Stderr();
    EXPECT_EQ(status, 0) << p->Stderr();
    EXPECT_TRUE(VerifyDir(logDir, total).Clean());
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 0}));
}

} // namespace
} // namespace reliability
