// daxbench: throughput of daxlogger side by side with the minimal recvmmsg reader and socat.
// A program that measures and prints (it is not a test); bench/run provisions and starts it.

#include "bench/BenchOptions.h"
#include "bench/Benchmark.h"
#include "bench/Chart.h"
#include "bench/DatagramBytes.h"
#include "bench/Report.h"

#include <cstdio>
#include <fstream>
#include <limits.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string text(path);
    return text.substr(0, text.find_last_of('/'));
}

} // namespace

int main(int argc, char** argv) {
    bench::SBenchOptions options;
    bool help = false;
    std::string error;
    if (!bench::ParseOptions(argc, argv, options, help, error)) {
        std::fprintf(stderr, "daxbench: %s\n\n%s", error.c_str(), bench::Usage().c_str());
        return 2;
    }
    if (help) {
        std::fputs(bench::Usage().c_str(), stdout);
        return 0;
    }
    if (options.binDir.empty())
        options.binDir = ExecutableDirectory();
    if (!bench::SameAsFeedFormat(error)) {
        std::fprintf(stderr, "daxbench: %s\n", error.c_str());
        return 1;
    }

    // The sender's core; the priming and the waits run there too. Short sleeps must be short.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(options.senderCpu, &cpus);
    if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0)
        std::perror("daxbench: cannot pin the sender");
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    bench::CBenchmark benchmark(options);
    if (!benchmark.Run(error)) {
        std::fprintf(stderr, "daxbench: %s\n", error.c_str());
        return 1;
    }
    // The chart goes beside the file that keeps the report, linked by its name.
    const std::string keeper = !options.docs.empty() ? options.docs : options.out;
    std::string chart;
    if (!keeper.empty() && options.search) {
        const std::size_t slash = keeper.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "" : keeper.substr(0, slash + 1);
        const std::string name = "zero-loss-rates.svg";
        if (bench::WriteZeroLossChart(benchmark.Figures(), options.sizes, dir + name, error))
            chart = name;
        else
            std::fprintf(stderr, "daxbench: no chart: %s\n", error.c_str());
    }
    const std::string report =
        bench::RenderReport(benchmark.Figures(), benchmark.Machine(), options, chart);
    std::fputs(report.c_str(), stdout);
    if (!options.out.empty()) {
        std::ofstream out(options.out, std::ios::trunc);
        out << report;
    }
    if (!options.docs.empty() && !bench::ReplaceMarkedSection(options.docs, report, error)) {
        std::fprintf(stderr, "daxbench: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
