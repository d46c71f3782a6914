// The report replaces its own section of docs/performance.md and nothing else.

#include "bench/Report.h"
#include "bench/BenchOptions.h"
#include "bench/Chart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(ReportSection, ReplacesTheMarkedSectionOnlyAndAppendsItWhenMissing) {
    char dir[] = "/tmp/daxbench-report.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/performance.md";
    std::ofstream(path) << "# Title\n\nBefore.\n";
    std::string error;

    ASSERT_TRUE(bench::ReplaceMarkedSection(path, "## Run 1\n", error)) << error;
    EXPECT_EQ(Read(path), "# Title\n\nBefore.\n\n<!-- daxbench:begin -->\n## Run 1\n"
                          "<!-- daxbench:end -->\n");

    std::ofstream(path, std::ios::app) << "\nAfter.\n";
    ASSERT_TRUE(bench::ReplaceMarkedSection(path, "## Run 2\n| a |\n", error)) << error;
    EXPECT_EQ(Read(path), "# Title\n\nBefore.\n\n<!-- daxbench:begin -->\n## Run 2\n| a |\n"
                          "<!-- daxbench:end -->\n\nAfter.\n");

    std::remove(path.c_str());
    ::rmdir(dir);
}

} // namespace

namespace {

bench::SRecorderFigures Recorder(bench::ERecorder kind, std::vector<double> runs) {
    bench::SRecorderFigures r;
    r.kind = kind;
    bench::SSizeFigures& f = r.sizes[1400];
    f.zeroLossRuns = runs;
    f.zeroLossRate = bench::MedianOf(runs);
    f.failedRate = f.zeroLossRate * 1.1;
    f.probes = 3 * static_cast<int>(runs.size());
    return r;
}

// Three searches per recorder: the table gives the median with the range, the ratio the ratio of
// the medians with the range of the side-by-side ratios, marked when that range is wide; the
// chart is drawn by gnuplot into an SVG file beside the report.
TEST(ReportRuns, MedianWithRangeAWideRatioMarkedAndTheChartDrawn) {
    bench::SBenchOptions o;
    o.sizes = {1400};
    o.workDir = o.vormRoot = "/tmp";
    const std::vector<bench::SRecorderFigures> all = {
        Recorder(bench::ERecorder::DaxLogger, {300000, 350000, 400000}),
        Recorder(bench::ERecorder::Minimal, {400000, 400000, 400000}),
        Recorder(bench::ERecorder::Socat, {200000, 200000, 200000})};
    const std::string report = bench::RenderReport(all, bench::SMachine{}, o, "chart.svg");
    EXPECT_NE(report.find("| 1400 | 350,000 (300,000–400,000) | 400,000 | 200,000 | 0.88 "
                          "(0.75–1.00) ‡ | 1.75 (1.50–2.00) ‡ |"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("![Highest paced rate with zero loss per datagram size and "
                          "recorder](chart.svg)"),
              std::string::npos);

    char dir[] = "/tmp/daxbench-chart.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string svg = std::string(dir) + "/chart.svg";
    std::string error;
    ASSERT_TRUE(bench::WriteZeroLossChart(all, o.sizes, svg, error)) << error;
    const std::string drawn = Read(svg);
    EXPECT_NE(drawn.find("<svg"), std::string::npos);
    EXPECT_NE(drawn.find("daxlogger"), std::string::npos);
    std::remove(svg.c_str());
    ::rmdir(dir);
}

// Each ratio target names the worst size among those it covers: the lowest zero-loss ratio, the
// highest CPU ratio; the path alone (no-checksum) against minimal and socat at every size, the
// logger with its checksum against minimal up to 1400 bytes.
TEST(ReportRuns, TargetsNameTheWorstSizeOfEachRatio) {
    bench::SBenchOptions o;
    o.sizes = {1400, 60000};
    o.workDir = o.vormRoot = "/tmp";
    auto recorder = [](bench::ERecorder kind, double rate1400, double rate60000, double cpu1400,
                       double cpu60000) {
        bench::SRecorderFigures r;
        r.kind = kind;
        r.sizes[1400].zeroLossRate = rate1400;
        r.sizes[1400].cpuMicros = cpu1400;
        r.sizes[60000].zeroLossRate = rate60000;
        r.sizes[60000].cpuMicros = cpu60000;
        return r;
    };
    const std::vector<bench::SRecorderFigures> all = {
        recorder(bench::ERecorder::DaxLogger, 300000, 30000, 15, 55),
        recorder(bench::ERecorder::Minimal, 400000, 30000, 10, 50),
        recorder(bench::ERecorder::Socat, 100000, 40000, 20, 60),
        recorder(bench::ERecorder::NoChecksum, 380000, 36000, 11, 65)};
    const std::string report = bench::RenderReport(all, bench::SMachine{}, o, "");
    for (const char* row :
         {"| without the checksum: zero-loss rate ≥ 0.9 × minimal at every size | lowest 0.95 at "
          "1400 bytes | yes |",
          "| without the checksum: zero-loss rate ≥ 1.0 × socat at every size | lowest 0.90 at "
          "60000 bytes | **no** |",
          "| with the checksum: zero-loss rate ≥ 0.9 × minimal up to 1400 bytes | lowest 0.75 at "
          "1400 bytes | **no** |",
          "| without the checksum: CPU per datagram ≤ 1.25 × minimal at every size | highest 1.30 "
          "at 60000 bytes | **no** |",
          "- SHA-256: the processor has no SHA instructions;"})
        EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
}

// The logger without its checksum files beside it: the checksum's share of the logger's CPU at
// every size, and what one core allows for the path and the hash, with its arithmetic.
TEST(ReportRuns, ChecksumShareAndTheRateOneCoreAllowsForPathAndHash) {
    bench::SBenchOptions o;
    o.sizes = {1400, 60000};
    o.workDir = o.vormRoot = "/tmp";
    auto recorder = [](bench::ERecorder kind, double rate1400, double rate60000, double cpu1400,
                       double cpu60000) {
        bench::SRecorderFigures r;
        r.kind = kind;
        r.sizes[1400].zeroLossRate = rate1400;
        r.sizes[1400].cpuRate = 20000;
        r.sizes[1400].cpuMicros = cpu1400;
        r.sizes[60000].zeroLossRate = rate60000;
        r.sizes[60000].cpuRate = 2000;
        r.sizes[60000].cpuMicros = cpu60000;
        return r;
    };
    std::vector<bench::SRecorderFigures> all = {
        recorder(bench::ERecorder::DaxLogger, 300000, 11000, 10, 50),
        recorder(bench::ERecorder::NoChecksum, 330000, 33000, 9.6, 30)};
    all[1].sizes[1400].senderBound = true; // the path's rate a floor, so the allowance too
    bench::SMachine machine;
    machine.shaFlag = "sha_ni";
    machine.sha256BytesPerSecond = {{1400, 1.4e9}, {60000, 1.2e9}};
    const std::string report = bench::RenderReport(all, machine, o, "");
    for (const char* row :
         {"| Size (bytes) at rate | daxlogger | no-checksum | daxlogger / minimal | checksum share "
          "of daxlogger |",
          "| 1400 at 20,000/s | 10.00 * | 9.60 * | – | 4.0 % |",
          "| 60000 at 2,000/s | 50.00 * | 30.00 * | – | 40.0 % |",
          "- SHA-256: the processor has SHA instructions (sha_ni); `openssl speed -evp sha256` on "
          "core 1: 1400 bytes 1400 MB/s (1.00 µs), 60000 bytes 1200 MB/s (50.00 µs).",
          // 1 / (1 / 330,000 + 1.00 µs) and 1 / (1 / 33,000 + 50.00 µs)
          "| 1400 | ≤ 3.03 | 1.00 | ≥ 248,120 | ≥ 223,308 | 300,000 | 1.21 |",
          "| 60000 | 30.30 | 50.00 | 12,453 | 11,208 | 11,000 | 0.88 |",
          "| with the checksum above 1400 bytes: zero-loss rate ≥ 0.9 × what one core allows for "
          "the path and the hash | lowest 0.88 at 60000 bytes | **no** |"})
        EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
}

// The options as Boost.Program_options reads them: abbreviations, "--key=value", and a
// readable error for a bad value or an unknown option.
TEST(BenchOptions, AbbreviationsAndEqualsFormAreReadAndBadInputIsRefused) {
    struct {
        std::vector<std::string> args;
        bool ok;
        std::string error; // a part of the error text
    } cases[] = {
        {{"--work=/w", "--vorm=/v", "--siz", "64,1400", "--search-r=5", "--measures=cpu"},
         true,
         ""},
        {{"--work", "/w", "--vorm-root", "/v", "--sizes", "9"}, false, "bad value for --sizes"},
        {{"--work", "/w", "--vorm-root", "/v", "--bogus"}, false, "bogus"},
        {{"--work", "/w", "--vorm-root", "/v", "--c", "1"}, false, "ambiguous"},
        {{"--work", "/w"}, false, "--vorm-root are needed"},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("daxbench")};
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        bench::SBenchOptions o;
        bool help = false;
        std::string error;
        const bool ok = bench::ParseOptions(int(argv.size()), argv.data(), o, help, error);
        EXPECT_EQ(ok, c.ok) << c.args[0] << " " << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(o.workDir, "/w");
        EXPECT_EQ(o.vormRoot, "/v");
        EXPECT_EQ(o.sizes, (std::vector<std::size_t>{64, 1400}));
        EXPECT_EQ(o.searchRuns, 5);
        EXPECT_TRUE(o.cpu);
        EXPECT_FALSE(o.search);
    }
    std::vector<char*> argv{const_cast<char*>("daxbench"), const_cast<char*>("--help")};
    bench::SBenchOptions o;
    bool help = false;
    std::string error;
    EXPECT_TRUE(bench::ParseOptions(2, argv.data(), o, help, error));
    EXPECT_TRUE(help);
    EXPECT_NE(bench::Usage().find("--search-runs N"), std::string::npos);
}

} // namespace
