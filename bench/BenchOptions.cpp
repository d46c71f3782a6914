#include "bench/BenchOptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace bench {

namespace {

bool Number(const std::string& text, double min, double max, double& value) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno || end == text.c_str() || *end || v < min || v > max)
        return false;
    value = v;
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

bool Candidates(const std::string& text, std::vector<ERecorder>& out) {
    out.clear();
    for (const std::string& name : Split(text, ',')) {
        bool known = false;
        for (ERecorder kind :
             {ERecorder::DaxLogger, ERecorder::Minimal, ERecorder::Socat, ERecorder::Reference})
            if (name == RecorderName(kind)) {
                out.push_back(kind);
                known = true;
            }
        if (!known)
            return false;
    }
    return !out.empty();
}

} // namespace

std::string Usage() {
    return R"(usage: daxbench --work DIR --vorm-root DIR [OPTIONS]

Measures daxlogger, the minimal recvmmsg reader and socat side by side and prints a markdown
report. Every trial starts a fresh recorder pinned to the recorder core, sends it numbered "#DAX"
datagrams from the sender core at a paced rate, and checks what it wrote.

Where things are:
  --work DIR             scratch directory (trial files, logs, callgrind outputs)
  --vorm-root DIR        provisioned suite of the logger; its DAX_DATAPORT token must be --port
  --bin-dir DIR          daxlogger and dax_minimal_reader (default: beside daxbench)
  --socat PROGRAM        socat (default: socat on PATH)
  --reference PROGRAM    another daxlogger build, measured beside the others as "reference"
  --out FILE             also write the report here
  --docs FILE            replace the section between the daxbench markers in FILE
  --revision TEXT        source revision to name in the report
  --note TEXT            conditions of the run, printed with the report
What and how:
  --port N               data port of every recorder (default 23041)
  --name NAME            -name of the logger (default DAXBENCH: command port chosen by the system)
  --cpus S,R             sender core and recorder core (default 0,1)
  --sizes LIST           datagram sizes (default 64,1400,8192,60000)
  --candidates LIST      daxlogger,minimal,socat,reference (default the first three)
  --start-rate SIZE=R    first rate of the zero-loss search for a size (repeatable)
  --probe-seconds S      length of a probe (default 2)
  --probe-max-mib M      bytes per probe at most; longer probes are cut (default 1024)
  --tolerance F          bisect to within this share (default 0.15)
  --lag F                a clean probe is written within this share of its length (default 0.10)
  --retries N            a probe that is not clean is repeated N times before the rate fails
                         (default 1)
  --cpu-rate R           rate of the CPU run (default 20000; 2000 from 32 KiB, --cpu-rate-large)
  --cpu-seconds S        length of one CPU run (default 4)
  --cpu-runs N           CPU runs per recorder and size, the median counts (default 3)
  --memory-count N       datagrams of the memory run (default 1000000)
  --memory-load F        memory run at this share of each recorder's zero-loss rate (default 0.5)
  --callgrind-counts A,B datagrams of the two callgrind runs (default 2000,20000)
  --no-callgrind         skip the callgrind runs
  --measures LIST        only these of search,cpu,memory,callgrind (default all); the memory
                         run without a search goes at the CPU run's rate
  --keep-rmem-max        leave net.core.rmem_max as it is
)";
}

bool ParseOptions(int argc, char** argv, SBenchOptions& o, bool& help, std::string& error) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--help" || key == "-h") {
            help = true;
            return true;
        }
        if (key == "--no-callgrind") {
            o.callgrind = false;
            continue;
        }
        if (key == "--keep-rmem-max") {
            o.raiseReceiveBuffers = false;
            continue;
        }
        if (i + 1 >= argc) {
            error = key + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        double number = 0;
        bool ok = true;
        if (key == "--work")
            o.workDir = value;
        else if (key == "--vorm-root")
            o.vormRoot = value;
        else if (key == "--bin-dir")
            o.binDir = value;
        else if (key == "--socat")
            o.socat = value;
        else if (key == "--reference") {
            o.reference = value;
            if (std::find(o.candidates.begin(), o.candidates.end(), ERecorder::Reference) ==
                o.candidates.end())
                o.candidates.push_back(ERecorder::Reference);
        } else if (key == "--out")
            o.out = value;
        else if (key == "--docs")
            o.docs = value;
        else if (key == "--revision")
            o.revision = value;
        else if (key == "--note")
            o.note = value;
        else if (key == "--name")
            o.name = value;
        else if (key == "--port")
            ok = Number(value, 1, 65535, number) && (o.port = static_cast<uint16_t>(number));
        else if (key == "--cpus") {
            const std::vector<std::string> cpus = Split(value, ',');
            double s = 0, r = 0;
            ok = cpus.size() == 2 && Number(cpus[0], 0, 4095, s) && Number(cpus[1], 0, 4095, r) &&
                 s != r;
            o.senderCpu = static_cast<int>(s);
            o.recorderCpu = static_cast<int>(r);
        } else if (key == "--sizes") {
            o.sizes.clear();
            for (const std::string& s : Split(value, ','))
                if ((ok = ok && Number(s, 12, 65507, number)))
                    o.sizes.push_back(static_cast<std::size_t>(number));
            ok = ok && !o.sizes.empty();
        } else if (key == "--candidates")
            ok = Candidates(value, o.candidates);
        else if (key == "--start-rate") {
            const std::vector<std::string> pair = Split(value, '=');
            double size = 0, rate = 0;
            ok = pair.size() == 2 && Number(pair[0], 12, 65507, size) &&
                 Number(pair[1], 1, 1e8, rate);
            o.startRates[static_cast<std::size_t>(size)] = rate;
        } else if (key == "--probe-seconds")
            ok = Number(value, 0.1, 600, o.probeSeconds);
        else if (key == "--probe-max-mib")
            ok = Number(value, 1, 1e6, o.probeMaxMiB);
        else if (key == "--tolerance")
            ok = Number(value, 0.01, 1, o.tolerance);
        else if (key == "--lag")
            ok = Number(value, 0, 10, o.lagAllowance);
        else if (key == "--retries")
            ok = Number(value, 0, 9, number) && ((o.retries = int(number)), true);
        else if (key == "--cpu-rate")
            ok = Number(value, 1, 1e7, o.cpuRate);
        else if (key == "--cpu-rate-large")
            ok = Number(value, 1, 1e7, o.cpuRateLarge);
        else if (key == "--cpu-seconds")
            ok = Number(value, 0.1, 600, o.cpuSeconds);
        else if (key == "--cpu-runs")
            ok = Number(value, 1, 99, number) && ((o.cpuRuns = int(number)), true);
        else if (key == "--measures") {
            o.search = o.cpu = o.memory = o.callgrind = false;
            for (const std::string& m : Split(value, ',')) {
                bool& flag = m == "search"   ? o.search
                             : m == "cpu"    ? o.cpu
                             : m == "memory" ? o.memory
                                             : o.callgrind;
                ok = ok && (m == "search" || m == "cpu" || m == "memory" || m == "callgrind");
                flag = true;
            }
        } else if (key == "--memory-count")
            ok = Number(value, 0, 1e10, number) && ((o.memoryCount = uint64_t(number)), true);
        else if (key == "--memory-load")
            ok = Number(value, 0.01, 1, o.memoryLoad);
        else if (key == "--callgrind-counts") {
            const std::vector<std::string> counts = Split(value, ',');
            double a = 0, b = 0;
            ok = counts.size() == 2 && Number(counts[0], 1, 1e8, a) &&
                 Number(counts[1], 1, 1e8, b) && b > a;
            o.callgrindShort = static_cast<uint64_t>(a);
            o.callgrindLong = static_cast<uint64_t>(b);
        } else {
            error = "unknown option " + key;
            return false;
        }
        if (!ok) {
            error = "bad value for " + key + ": '" + value + "'";
            return false;
        }
    }
    if (o.reference.empty() && std::find(o.candidates.begin(), o.candidates.end(),
                                         ERecorder::Reference) != o.candidates.end()) {
        error = "the recorder reference needs --reference PROGRAM";
        return false;
    }
    if (o.workDir.empty() || o.vormRoot.empty()) {
        error = "--work and --vorm-root are needed";
        return false;
    }
    return true;
}

} // namespace bench
