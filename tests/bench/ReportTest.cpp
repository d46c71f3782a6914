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
// highest CPU ratio, socat's split at 8192 bytes.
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
        recorder(bench::ERecorder::Socat, 100000, 40000, 20, 60)};
    const std::string report = bench::RenderReport(all, bench::SMachine{}, o, "");
    for (const char* row :
         {"| zero-loss rate ≥ 0.95 × minimal at every size | lowest 0.75 at 1400 bytes | **no** |",
          "| zero-loss rate ≥ 1.5 × socat up to 8192 bytes | lowest 3.00 at 1400 bytes | yes |",
          "| zero-loss rate ≥ 1.0 × socat above 8192 bytes | lowest 0.75 at 60000 bytes | **no** |",
          "| CPU per datagram ≤ 1.15 × minimal | highest 1.50 at 1400 bytes | **no** |"})
        EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
}

// The logger without its checksum files beside it: the checksum's share of the logger's CPU at
// every size, and the two targets on it.
TEST(ReportRuns, ChecksumShareOfTheLoggersCpuAndItsTargets) {
    bench::SBenchOptions o;
    o.sizes = {1400, 60000};
    o.workDir = o.vormRoot = "/tmp";
    auto recorder = [](bench::ERecorder kind, double rate, double cpu1400, double cpu60000) {
        bench::SRecorderFigures r;
        r.kind = kind;
        r.sizes[1400] = {};
        r.sizes[1400].zeroLossRate = rate;
        r.sizes[1400].cpuRate = 20000;
        r.sizes[1400].cpuMicros = cpu1400;
        r.sizes[60000].zeroLossRate = rate / 10;
        r.sizes[60000].cpuRate = 2000;
        r.sizes[60000].cpuMicros = cpu60000;
        return r;
    };
    const std::vector<bench::SRecorderFigures> all = {
        recorder(bench::ERecorder::DaxLogger, 300000, 10, 50),
        recorder(bench::ERecorder::NoChecksum, 330000, 9.6, 30)};
    const std::string report = bench::RenderReport(all, bench::SMachine{}, o, "");
    for (const char* row :
         {"| Size (bytes) at rate | daxlogger | no-checksum | daxlogger / minimal | checksum share "
          "of daxlogger |",
          "| 1400 at 20,000/s | 10.00 * | 9.60 * | – | 4.0 % |",
          "| 60000 at 2,000/s | 50.00 * | 30.00 * | – | 40.0 % |",
          "| checksum ≤ 5 % of the logger's CPU at 1400 bytes | 4.0 % at 20,000/s | yes |",
          "| zero-loss rate with the checksum ≥ without, within the search's 15 % | lowest 0.91 at "
          "1400 bytes | yes |"})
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
