#include "bench/BenchOptions.h"

#include <boost/program_options.hpp>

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
        for (ERecorder kind : {ERecorder::DaxLogger, ERecorder::Minimal, ERecorder::Socat,
                               ERecorder::Reference, ERecorder::NoChecksum, ERecorder::NoSync})
            if (name == RecorderName(kind)) {
                out.push_back(kind);
                known = true;
            }
        if (!known)
            return false;
    }
    return !out.empty();
}

namespace po = boost::program_options;

const char* const kIntro = R"(usage: daxbench --work DIR --vorm-root DIR [OPTIONS]

Measures daxlogger, the minimal recvmmsg reader and socat side by side and prints a markdown
report. Every trial starts a fresh recorder pinned to the recorder core, sends it numbered "#DAX"
datagrams from the sender core at a paced rate, and checks what it wrote. Options may be
abbreviated where that is unambiguous and take their value after a blank or "=".
)";

// An option's value, as text: Apply checks its range and form.
po::typed_value<std::string>* Text(const char* name) {
    return po::value<std::string>()->value_name(name);
}

constexpr unsigned kColumns = 100;

po::options_description Described() {
    po::options_description where("Where things are", kColumns, kColumns / 2);
    where.add_options()("work", Text("DIR"),
                        "scratch directory (trial files, logs, callgrind outputs)")(
        "vorm-root", Text("DIR"),
        "provisioned suite of the logger; its DAX_DATAPORT token must be --port")(
        "no-checksum-root", Text("DIR"),
        "the same with RUNT_PARAM_DAX_CHECKSUM at 0: the logger measured beside the others as "
        "\"no-checksum\", the price of the checksum files")(
        "no-sync-root", Text("DIR"),
        "the same with RUNT_PARAM_DAX_SYNC_PERIOD at 0: the logger measured beside the others as "
        "\"no-sync\", the price of the sync every second")(
        "bin-dir", Text("DIR"), "daxlogger and dax_minimal_reader (default: beside daxbench)")(
        "socat", Text("PROGRAM"), "socat (default: socat on PATH)")(
        "reference", Text("PROGRAM"),
        "another daxlogger build, measured beside the others as \"reference\"")(
        "out", Text("FILE"), "also write the report here")(
        "docs", Text("FILE"),
        "replace the section between the daxbench markers in FILE; the chart goes beside it")(
        "revision", Text("TEXT"), "source revision to name in the report")(
        "note", Text("TEXT"), "conditions of the run, printed with the report");
    po::options_description what("What and how", kColumns, kColumns / 2);
    what.add_options()("help,h", "this text")("port", Text("N"),
                                              "data port of every recorder (default 23041)")(
        "name", Text("NAME"),
        "-name of the logger (default DAXBENCH: command port chosen by the system)")(
        "cpus", Text("S,R"), "sender core and recorder core (default 0,1)")(
        "sizes", Text("LIST"), "datagram sizes (default 64,1400,8192,60000)")(
        "candidates", Text("LIST"),
        "daxlogger,minimal,socat,reference,no-checksum,no-sync (default the first three, and "
        "reference, no-checksum and no-sync when their option is given)")(
        "start-rate", po::value<std::vector<std::string>>()->value_name("SIZE=R"),
        "first rate of the zero-loss search for a size (repeatable)")(
        "search-runs", Text("N"),
        "zero-loss searches per size and recorder, interleaved; the median counts (default 3)")(
        "probe-seconds", Text("S"), "length of a probe (default 2)")(
        "probe-max-mib", Text("M"),
        "bytes per probe at most; longer probes are cut (default 1024)")(
        "tolerance", Text("F"), "bisect to within this share (default 0.15)")(
        "lag", Text("F"),
        "a clean probe is written within this share of its length (default 0.10)")(
        "retries", Text("N"),
        "a probe that is not clean is repeated N times before the rate fails (default 1)")(
        "cpu-rate", Text("R"), "rate of the CPU run (default 20000)")(
        "cpu-rate-large", Text("R"), "rate of the CPU run from 32 KiB (default 2000)")(
        "cpu-seconds", Text("S"), "length of one CPU run (default 4)")(
        "cpu-runs", Text("N"), "CPU runs per recorder and size, the median counts (default 3)")(
        "memory-count", Text("N"), "datagrams of the memory run (default 1000000)")(
        "memory-load", Text("F"),
        "memory run at this share of each recorder's zero-loss rate (default 0.5)")(
        "callgrind-counts", Text("A,B"),
        "datagrams of the two callgrind runs (default 2000,20000)")("no-callgrind",
                                                                    "skip the callgrind runs")(
        "measures", Text("LIST"),
        "only these of search,cpu,memory,callgrind,stall,order (default all); the memory run "
        "without a search goes at the CPU run's rate")("keep-rmem-max",
                                                       "leave net.core.rmem_max as it is");
    po::options_description all(kColumns, kColumns / 2);
    all.add(where).add(what);
    return all;
}

// Applies one option's text; false when the value is not acceptable.
bool Apply(SBenchOptions& o, const std::string& key, const std::string& value) {
    double number = 0;
    bool ok = true;
    if (key == "work")
        o.workDir = value;
    else if (key == "vorm-root")
        o.vormRoot = value;
    else if (key == "no-checksum-root") {
        o.vormRootNoChecksum = value;
        if (std::find(o.candidates.begin(), o.candidates.end(), ERecorder::NoChecksum) ==
            o.candidates.end())
            o.candidates.push_back(ERecorder::NoChecksum);
    } else if (key == "no-sync-root") {
        o.vormRootNoSync = value;
        if (std::find(o.candidates.begin(), o.candidates.end(), ERecorder::NoSync) ==
            o.candidates.end())
            o.candidates.push_back(ERecorder::NoSync);
    } else if (key == "bin-dir")
        o.binDir = value;
    else if (key == "socat")
        o.socat = value;
    else if (key == "reference") {
        o.reference = value;
        if (std::find(o.candidates.begin(), o.candidates.end(), ERecorder::Reference) ==
            o.candidates.end())
            o.candidates.push_back(ERecorder::Reference);
    } else if (key == "out")
        o.out = value;
    else if (key == "docs")
        o.docs = value;
    else if (key == "revision")
        o.revision = value;
    else if (key == "note")
        o.note = value;
    else if (key == "name")
        o.name = value;
    else if (key == "port")
        ok = Number(value, 1, 65535, number) && (o.port = static_cast<uint16_t>(number));
    else if (key == "cpus") {
        const std::vector<std::string> cpus = Split(value, ',');
        double s = 0, r = 0;
        ok = cpus.size() == 2 && Number(cpus[0], 0, 4095, s) && Number(cpus[1], 0, 4095, r) &&
             s != r;
        o.senderCpu = static_cast<int>(s);
        o.recorderCpu = static_cast<int>(r);
    } else if (key == "sizes") {
        o.sizes.clear();
        for (const std::string& s : Split(value, ','))
            if ((ok = ok && Number(s, 16, 65507, number)))
                o.sizes.push_back(static_cast<std::size_t>(number));
        ok = ok && !o.sizes.empty();
    } else if (key == "candidates")
        ok = Candidates(value, o.candidates);
    else if (key == "start-rate") {
        const std::vector<std::string> pair = Split(value, '=');
        double size = 0, rate = 0;
        ok = pair.size() == 2 && Number(pair[0], 16, 65507, size) && Number(pair[1], 1, 1e8, rate);
        o.startRates[static_cast<std::size_t>(size)] = rate;
    } else if (key == "search-runs")
        ok = Number(value, 1, 9, number) && ((o.searchRuns = int(number)), true);
    else if (key == "probe-seconds")
        ok = Number(value, 0.1, 600, o.probeSeconds);
    else if (key == "probe-max-mib")
        ok = Number(value, 1, 1e6, o.probeMaxMiB);
    else if (key == "tolerance")
        ok = Number(value, 0.01, 1, o.tolerance);
    else if (key == "lag")
        ok = Number(value, 0, 10, o.lagAllowance);
    else if (key == "retries")
        ok = Number(value, 0, 9, number) && ((o.retries = int(number)), true);
    else if (key == "cpu-rate")
        ok = Number(value, 1, 1e7, o.cpuRate);
    else if (key == "cpu-rate-large")
        ok = Number(value, 1, 1e7, o.cpuRateLarge);
    else if (key == "cpu-seconds")
        ok = Number(value, 0.1, 600, o.cpuSeconds);
    else if (key == "cpu-runs")
        ok = Number(value, 1, 99, number) && ((o.cpuRuns = int(number)), true);
    else if (key == "measures") {
        o.search = o.cpu = o.memory = o.callgrind = o.stall = o.order = false;
        for (const std::string& m : Split(value, ',')) {
            bool& flag = m == "search"   ? o.search
                         : m == "cpu"    ? o.cpu
                         : m == "memory" ? o.memory
                         : m == "stall"  ? o.stall
                         : m == "order"  ? o.order
                                         : o.callgrind;
            ok = ok && (m == "search" || m == "cpu" || m == "memory" || m == "callgrind" ||
                        m == "stall" || m == "order");
            flag = true;
        }
    } else if (key == "memory-count")
        ok = Number(value, 0, 1e10, number) && ((o.memoryCount = uint64_t(number)), true);
    else if (key == "memory-load")
        ok = Number(value, 0.01, 1, o.memoryLoad);
    else if (key == "callgrind-counts") {
        const std::vector<std::string> counts = Split(value, ',');
        double a = 0, b = 0;
        ok = counts.size() == 2 && Number(counts[0], 1, 1e8, a) && Number(counts[1], 1, 1e8, b) &&
             b > a;
        o.callgrindShort = static_cast<uint64_t>(a);
        o.callgrindLong = static_cast<uint64_t>(b);
    }
    return ok;
}

} // namespace

std::string Usage() {
    std::ostringstream text;
    text << kIntro << "\n" << Described();
    return text.str();
}

bool ParseOptions(int argc, char** argv, SBenchOptions& o, bool& help, std::string& error) {
    help = false;
    po::variables_map given;
    try {
        // The default style: long options abbreviated where unambiguous, "--key=value" or
        // "--key value".
        po::store(po::command_line_parser(argc, argv).options(Described()).run(), given);
    } catch (const po::error& e) {
        error = e.what();
        return false;
    }
    if (given.count("help")) {
        help = true;
        return true;
    }
    o.callgrind = o.callgrind && !given.count("no-callgrind");
    o.raiseReceiveBuffers = !given.count("keep-rmem-max");
    // In a fixed order, so that --measures decides over --no-callgrind as before.
    for (const auto& option : given) {
        const std::string& key = option.first;
        if (key == "help" || key == "no-callgrind" || key == "keep-rmem-max")
            continue;
        std::vector<std::string> values;
        if (key == "start-rate")
            values = option.second.as<std::vector<std::string>>();
        else
            values.push_back(option.second.as<std::string>());
        for (const std::string& value : values)
            if (!Apply(o, key, value)) {
                error = "bad value for --" + key + ": '" + value + "'";
                return false;
            }
    }
    if (o.reference.empty() && std::find(o.candidates.begin(), o.candidates.end(),
                                         ERecorder::Reference) != o.candidates.end()) {
        error = "the recorder reference needs --reference PROGRAM";
        return false;
    }
    if (o.vormRootNoChecksum.empty() && std::find(o.candidates.begin(), o.candidates.end(),
                                                  ERecorder::NoChecksum) != o.candidates.end()) {
        error = "the recorder no-checksum needs --no-checksum-root DIR";
        return false;
    }
    if (o.vormRootNoSync.empty() && std::find(o.candidates.begin(), o.candidates.end(),
                                              ERecorder::NoSync) != o.candidates.end()) {
        error = "the recorder no-sync needs --no-sync-root DIR";
        return false;
    }
    if (o.workDir.empty() || o.vormRoot.empty()) {
        error = "--work and --vorm-root are needed";
        return false;
    }
    return true;
}

} // namespace bench
