/*
 * Runs the chosen measures over each candidate recorder and gathers per-recorder, per-size figures
 * plus facts about the machine. Run checks the data port, records machine details and SHA-256
 * speeds, optionally raises the receive buffer limit, and builds the CTrialRunner that every Trial
 * call needs. It then runs search, CPU and memory for each size in turn, and afterwards callgrind,
 * stall and order once each, restoring the limit at the end. Each measure goes through Trial,
 * which runs one trial, prints a line to stderr and may keep the startup time. Within a size the
 * search comes before memory, because memory loads each recorder at a share of its zero-loss rate.
 */
#include "bench/Benchmark.h"

#include "bench/HashSpeed.h"
#include "bench/ProcStat.h"
#include "bench/ReceiveBufferLimit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace bench {

namespace {

// 64 << 20 is 67,108,864 bytes, the net.core.rmem_max asked for during the run.
constexpr long kReceiveBufferBytes = 64L << 20;

// Returns the text after ": " on the first "model name" line (colon + 2 skips the colon and the
// space), the whole line if it has no colon, or "unknown" if no such line exists.
std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown";
}

// Reads only the first key and number of /proc/meminfo, the total in kiB, so 16,384,000 kiB gives
// 16,000 MiB; if the read fails, kib is left at 0.
long MemoryMiB() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long kib = 0;
    in >> key >> kib;
    return kib / 1024;
}

std::string LoadAverage() {
    const std::string line = FirstLine("/proc/loadavg");
    // The first three fields: 1, 5 and 15 minutes.
    std::size_t end = 0;
    for (int i = 0; i < 3 && end != std::string::npos; ++i)
        end = line.find(' ', end + (i ? 1 : 0));
    return line.substr(0, end);
}

// UTC to the minute; gmtime_r fills the local tm rather than a shared one.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
}

// Total instructions of a callgrind output file, -1 when there is none.
double CallgrindTotal(const std::string& path) {
    // The last "summary:" or "totals:" line wins; a missing file or a file without such lines
    // leaves -1.
    std::ifstream in(path);
    std::string line;
    double total = -1;
    while (std::getline(in, line))
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    return total;
}

// Send failures are shown ahead of a sender that fell behind; without verification only the
// complete flag stands in for the check summary, and snprintf cuts the text at 511 characters.
std::string Describe(const STrialResult& r, const STrialPlan& plan, double lagAllowance) {
    char text[512];
    if (!r.started)
        return "not started: " + r.failure;
    std::snprintf(text, sizeof text, "sent %llu in %.2f s (%.0f/s)%s, lag %.3f s, %s, cpu %.2f s%s",
                  static_cast<unsigned long long>(r.send.sent), r.send.Seconds(), r.send.Rate(),
                  r.send.failed              ? " SEND FAILURES"
                  : r.SenderFellBehind(plan) ? " SENDER BEHIND"
                                             : "",
                  r.lagSeconds,
                  plan.verify ? r.check.Summary().c_str()
                              : (r.complete ? "complete" : "incomplete"),
                  r.cpuSeconds, r.KeptUp(plan, lagAllowance) ? " -> clean" : " -> not clean");
    // Adding the char array to the std::string yields a std::string, so the failure is appended in
    // parentheses.
    return r.failure.empty() ? text : text + (" (" + r.failure + ")");
}

} // namespace

// One figures entry per candidate, in the candidates' order; SearchZeroLoss and MeasureCpu index
// m_figures by that order.
CBenchmark::CBenchmark(const SBenchOptions& options) : m_options(options) {
    for (ERecorder kind : m_options.candidates) {
        SRecorderFigures figures;
        figures.kind = kind;
        m_figures.push_back(figures);
    }
}

// A kind that is not among the candidates falls to the first entry.
SRecorderFigures& CBenchmark::FiguresOf(ERecorder kind) {
    for (SRecorderFigures& f : m_figures)
        if (f.kind == kind)
            return f;
    return m_figures.front();
}

// keepStartup is false for the callgrind, stall and order trials, so only search, CPU and memory
// trials add to the startup times.
STrialResult CBenchmark::Trial(ERecorder kind, const STrialPlan& plan, const char* what,
                               bool keepStartup) {
    const STrialResult result = m_trials->Run(kind, plan);
    if (keepStartup && result.started)
        FiguresOf(kind).startups.push_back(result.startupSeconds);
    std::fprintf(stderr, "[%5zu B] %-7s %-9s %9.0f/s x %-8llu %s\n", plan.size, what,
                 RecorderName(kind), plan.rate, static_cast<unsigned long long>(plan.count),
                 Describe(result, plan, m_options.lagAllowance).c_str());
    return result;
}

bool CBenchmark::Run(std::string& error) {
    const SBenchOptions& o = m_options;
    // Checked before anything is created, so a busy port leaves no work directory and no raised
    // limit.
    if (UdpPortInUse(o.port)) {
        error = "UDP port " + std::to_string(o.port) + " is in use; choose another with --port";
        return false;
    }
    ::mkdir(o.workDir.c_str(), 0755);

    utsname system{};
    ::uname(&system);
    m_machine.cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    m_machine.cpuModel = CpuModel();
    m_machine.kernel = system.release;
    m_machine.memoryMiB = MemoryMiB();
    m_machine.loadBefore = LoadAverage();
    m_machine.startedUtc = UtcNow();
    // Start time for the run's length in minutes, which is set at the end.
    const double started = Now();
    // What the checksum may cost at each size, before the machine is warm with the run.
    m_machine.shaFlag = ShaInstructionFlag();
    for (std::size_t size : o.sizes)
        m_machine.sha256BytesPerSecond[size] = OpensslSha256BytesPerSecond(size, o.recorderCpu);

    std::unique_ptr<CReceiveBufferLimit> limit;
    // Read before raising and again after, so the report shows both values and whether the raise
    // took effect.
    m_machine.rmemMaxBefore = CReceiveBufferLimit::Current();
    if (o.raiseReceiveBuffers)
        limit = std::make_unique<CReceiveBufferLimit>(kReceiveBufferBytes);
    m_machine.rmemRaised = limit && limit->Raised();
    m_machine.rmemMaxDuring = CReceiveBufferLimit::Current();

    SRecorderSetup setup;
    setup.binDir = o.binDir;
    setup.socat = o.socat;
    setup.reference = o.reference;
    setup.vormRoot = o.vormRoot;
    setup.vormRootNoChecksum = o.vormRootNoChecksum;
    setup.vormRootNoSync = o.vormRootNoSync;
    setup.processName = o.name;
    setup.logDir = o.workDir;
    setup.dataPort = o.port;
    setup.cpu = o.recorderCpu;
    // Trial depends on m_trials, so no measure may run before this line.
    m_trials = std::make_unique<CTrialRunner>(o.workDir, setup);

    for (std::size_t size : o.sizes) {
        if (o.search)
            SearchZeroLoss(size);
        if (o.cpu)
            MeasureCpu(size);
        if (o.memory && o.memoryCount > 0)
            MeasureMemory(size);
    }
    if (o.callgrind)
        MeasureInstructions();
    if (o.stall)
        MeasureStall();
    if (o.order)
        MeasureOrder();

    // Only a limit constructed above is restored.
    if (limit)
        limit->Restore();
    m_machine.loadAfter = LoadAverage();
    m_machine.minutes = (Now() - started) / 60;
    return true;
}

void CBenchmark::SearchZeroLoss(std::size_t size) {
    const SBenchOptions& o = m_options;
    auto start = o.startRates.find(size);
    // With no configured start rate, 1e9 / (size × 30) is used, so 2,000 bytes starts at about
    // 16,667/s.
    const double startRate = start != o.startRates.end() ? start->second : 1e9 / (size * 30.0);
    const double maxBytes = o.probeMaxMiB * 1024 * 1024;

    // One search state; every probe either raises clean or lowers failed, and the next rate lies
    // between them.
    struct SSearch {
        double clean = 0;         // highest clean rate
        double failed = 0;        // lowest failing rate
        bool senderBound = false; // the sender, not the recorder, failed at that rate
        double next = 0;          // rate of the next probe
        bool done = false;
        int probes = 0;
    };
    // Every recorder searched searchRuns times; the searches take turns probe by probe, so that
    // the recorders, and the repeats, share the machine's moods.
    const std::size_t recorders = m_figures.size();
    // At least one run even when searchRuns is 0 or negative.
    const std::size_t runs = static_cast<std::size_t>(std::max(1, o.searchRuns));
    // Search k belongs to recorder k % recorders and run k / recorders, so run 1 of recorder 0
    // sits at index recorders.
    std::vector<SSearch> searches(recorders * runs);
    for (SSearch& s : searches)
        s.next = startRate;

    // Round-robin until every search is done: each pass gives each unfinished search one probe.
    for (bool busy = true; busy;) {
        busy = false;
        for (std::size_t k = 0; k < searches.size(); ++k) {
            SSearch& s = searches[k];
            const ERecorder kind = m_figures[k % recorders].kind;
            if (s.done)
                continue;
            busy = true;
            STrialPlan plan;
            plan.size = size;
            plan.rate = s.next;
            // Time capped by size: 1,000,000/s × 2 s gives 2,000,000 datagrams of 64 bytes, but
            // 60,000 bytes at 80,000/s is cut to 1 GiB / 60,000 ≈ 17,895; never fewer than 100.
            plan.count = static_cast<uint64_t>(
                std::max(100.0, std::min(s.next * o.probeSeconds, maxBytes / double(size))));
            STrialResult r = Trial(kind, plan, "search");
            ++s.probes;
            // Something else on the machine may have spoilt the probe: a rate fails only when
            // it fails again.
            for (int retry = 0; retry < o.retries && !r.KeptUp(plan, o.lagAllowance); ++retry) {
                r = Trial(kind, plan, "again");
                ++s.probes;
            }
            // The sender mark is only rewritten when a new lowest failing rate is recorded.
            if (r.KeptUp(plan, o.lagAllowance)) {
                s.clean = std::max(s.clean, plan.rate);
            } else if (s.failed == 0 || plan.rate < s.failed) {
                s.failed = plan.rate;
                s.senderBound = r.SenderFellBehind(plan) && r.Lossless(plan);
            }
            // Trace with tolerance 0.15: start 1,000,000 fails, next 500,000; that is clean, and
            // 1,000,000 > 575,000, so next 750,000; bisection stops once failed ≤ clean × 1.15. A
            // search clean at its start rate never probes higher, and halving gives up below 10/s.
            if (s.failed == 0) {
                s.done = true; // clean at the start rate
            } else if (s.clean == 0) {
                s.next = s.failed / 2;
                s.done = s.next < 10;
            } else if (s.failed <= s.clean * (1 + o.tolerance)) {
                s.done = true;
            } else {
                s.next = (s.clean + s.failed) / 2;
            }
        }
    }
    // Gathers each recorder's runs from the interleaved layout and totals their probes.
    for (std::size_t i = 0; i < recorders; ++i) {
        SSizeFigures& f = m_figures[i].sizes[size];
        // The search whose clean rate is the median (the lower middle one of an even count)
        // stands for the recorder; its failing rate and sender mark go with it.
        std::vector<const SSearch*> mine;
        f.zeroLossRuns.clear();
        f.probes = 0;
        for (std::size_t run = 0; run < runs; ++run) {
            const SSearch& s = searches[run * recorders + i];
            mine.push_back(&s);
            f.zeroLossRuns.push_back(s.clean);
            f.probes += s.probes;
        }
        std::sort(mine.begin(), mine.end(),
                  [](const SSearch* a, const SSearch* b) { return a->clean < b->clean; });
        // Index (n − 1) / 2: 1 for three runs and 1 for four.
        const SSearch& median = *mine[(mine.size() - 1) / 2];
        f.zeroLossRate = MedianOf(f.zeroLossRuns);
        f.failedRate = median.failed;
        f.senderBound = median.senderBound;
        // No probe failed, so the rate is only a lower bound.
        f.rateIsFloor = median.failed == 0;
    }
}

// 20,000/s × 4 s gives 80,000 datagrams per run; sizes of 32,768 and more use 2,000/s, so 8,000
// datagrams.
void CBenchmark::MeasureCpu(std::size_t size) {
    const SBenchOptions& o = m_options;
    STrialPlan plan;
    plan.size = size;
    plan.rate = size >= 32768 ? o.cpuRateLarge : o.cpuRate;
    plan.count = static_cast<uint64_t>(plan.rate * o.cpuSeconds);
    std::vector<std::vector<double>> micros(m_figures.size());
    for (int run = 0; run < o.cpuRuns; ++run) {
        for (std::size_t i = 0; i < m_figures.size(); ++i) {
            const STrialResult r = Trial(m_figures[i].kind, plan, "cpu");
            SSizeFigures& f = m_figures[i].sizes[size];
            f.cpuRate = plan.rate;
            // Run 0 resets the flag, so it stays true only when every run was lossless.
            f.cpuLossless = (run == 0 || f.cpuLossless) && r.Lossless(plan);
            // CPU per recorded datagram: 0.4 s over 80,000 datagrams gives 5 µs; runs that did not
            // start or recorded nothing are left out of the median.
            if (r.started && r.cpuSeconds >= 0 && r.check.datagrams > 0)
                micros[i].push_back(r.cpuSeconds * 1e6 / static_cast<double>(r.check.datagrams));
        }
    }
    for (std::size_t i = 0; i < m_figures.size(); ++i)
        if (!micros[i].empty())
            m_figures[i].sizes[size].cpuMicros = MedianOf(micros[i]);
}

void CBenchmark::MeasureMemory(std::size_t size) {
    const SBenchOptions& o = m_options;
    for (SRecorderFigures& figures : m_figures) {
        SSizeFigures& f = figures.sizes[size];
        STrialPlan plan;
        plan.size = size;
        plan.count = o.memoryCount;
        // Half of a 300,000/s zero-loss rate gives 150,000/s, so 1,000,000 datagrams take about
        // 6.7 s; without a search the CPU rate is used.
        plan.rate = o.memoryLoad * (f.zeroLossRate > 0 ? f.zeroLossRate : f.cpuRate);
        plan.verify = false;
        plan.settleSeconds = 0.5;
        const STrialResult r = Trial(figures.kind, plan, "memory");
        f.memoryRate = plan.rate;
        f.memoryCount = plan.count;
        f.memoryLossless = r.Lossless(plan);
        f.residentIdleKiB = r.residentIdleKiB;
        f.residentAfterKiB = r.residentAfterKiB;
    }
}

// Marginal cost: with totals of 50 M and 86 M instructions for 2,000 and 20,000 datagrams handled,
// (86 M − 50 M) / 18,000 = 2,000 per datagram, and the startup cost common to both runs cancels
// out.
void CBenchmark::MeasureInstructions() {
    const SBenchOptions& o = m_options;
    for (SRecorderFigures& figures : m_figures) {
        double total[2] = {-1, -1};
        uint64_t handled[2] = {0, 0};
        const uint64_t counts[2] = {o.callgrindShort, o.callgrindLong};
        std::string note;
        for (int k = 0; k < 2; ++k) {
            STrialPlan plan;
            plan.size = o.callgrindSize;
            plan.rate = o.callgrindRate;
            plan.count = counts[k];
            plan.primeInterval = 0.02;
            plan.readyTimeout = 180;
            plan.quietSeconds = 3;
            plan.callgrindOut = o.workDir + "/callgrind-" + RecorderName(figures.kind) + "-" +
                                std::to_string(counts[k]) + ".out";
            // An old output file is removed first, so a run that writes none yields -1 instead of
            // a stale total.
            std::remove(plan.callgrindOut.c_str());
            const STrialResult r = Trial(figures.kind, plan, "callgrind", false);
            if (!r.Lossless(plan))
                note = "a callgrind run lost datagrams; the figure divides by those recorded";
            total[k] = CallgrindTotal(plan.callgrindOut);
            // Priming datagrams were handled too, in both runs.
            handled[k] = r.check.datagrams + static_cast<uint64_t>(std::max(0, r.primes));
        }
        // Both totals are needed and the long run must handle more; the missing-figure note
        // replaces a loss note.
        if (total[0] > 0 && total[1] > 0 && handled[1] > handled[0])
            figures.instructions = (total[1] - total[0]) / double(handled[1] - handled[0]);
        else
            note = "no callgrind figure (see the log in the work directory)";
        figures.callgrindNote = note;
    }
}

void CBenchmark::MeasureStall() {
    const SBenchOptions& o = m_options;
    const double longest = *std::max_element(o.stallSeconds.begin(), o.stallSeconds.end());
    // For 8 s at 20,000/s of 1,400 bytes: 10.5 × 28,000,000 bytes ≈ 280 MiB, × 1.5 + 256 gives a
    // disk of about 676 MiB, sized once for the longest stall.
    const double bytes = (longest + 2.5) * o.stallRate * double(o.stallSize);
    CStallDisk disk(o.workDir, int(bytes / (1 << 20) * 1.5) + 256);
    if (!disk.Ok()) {
        std::fprintf(stderr, "daxbench: no stall measure: %s\n", disk.Why().c_str());
        return;
    }
    for (double seconds : o.stallSeconds) {
        for (SRecorderFigures& f : m_figures) {
            STrialPlan plan;
            plan.size = o.stallSize;
            plan.rate = o.stallRate;
            // 0.5 s before the freeze, the stall, and 2 s after: a 3 s stall sends 5.5 × 20,000 =
            // 110,000 datagrams.
            plan.count = uint64_t((seconds + 2.5) * o.stallRate);
            plan.stallDisk = &disk;
            plan.stallAt = 0.5;
            plan.stallSeconds = seconds;
            plan.quietSeconds = 2; // a backlog being written may pause
            const STrialResult r = Trial(f.kind, plan, "stall", false);
            // Datagrams lost, or -1 when the trial did not start or was not verified.
            f.stallLost[seconds] =
                r.started && plan.verify ? int64_t(plan.count) - int64_t(r.check.datagrams) : -1;
        }
    }
}

void CBenchmark::MeasureOrder() {
    const SBenchOptions& o = m_options;
    // The disk is only needed for the second pass, so a failed disk still allows the unstalled
    // pass.
    CStallDisk disk(o.workDir, 1024);
    // First without a stall, then with orderStall; a missing disk breaks out before the stalled
    // pass.
    for (const double stall : {0.0, o.orderStall}) {
        if (stall > 0 && !disk.Ok()) {
            std::fprintf(stderr, "daxbench: no order measure with a stall: %s\n",
                         disk.Why().c_str());
            break;
        }
        for (SRecorderFigures& f : m_figures) {
            // Only loggers take start and stop commands.
            if (!IsLogger(f.kind))
                continue;
            STrialPlan plan;
            plan.size = 200;
            plan.rate = o.orderRate;
            // 300 × 40 gives 12,000 datagrams of 200 bytes, 0.6 s at 20,000/s, with a command
            // every block.
            plan.count = o.orderBlock * o.orderBlocks;
            plan.commandEvery = o.orderBlock;
            plan.quietSeconds = 1; // the files change under the wait: a start moves one aside
            if (stall > 0) {
                plan.stallDisk = &disk;
                plan.stallAt = 0.1;
                plan.stallSeconds = stall;
            }
            const STrialResult r = Trial(f.kind, plan, "order", false);
            // Both kinds of misplaced datagram are summed; -1 marks a trial that did not start.
            f.orderWrong[stall] =
                r.started ? int64_t(r.recordedWhileOff + r.missingWhileOn) : int64_t(-1);
            std::fprintf(stderr, "        recorded while off %llu, missing while on %llu\n",
                         static_cast<unsigned long long>(r.recordedWhileOff),
                         static_cast<unsigned long long>(r.missingWhileOn));
        }
    }
}

} // namespace bench
