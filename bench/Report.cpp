/*
 * Renders the benchmark figures as a Markdown section and writes it into a file between two marker
 * comments. RenderReport takes one SRecorderFigures per recorder. Each table has one column per
 * recorder in the order of that vector, and each row is one datagram size from the options.
 * Negative values and failed lookups mean "not measured" and print as a dash. At the end, a
 * targets table compares the logger's figures against fixed thresholds. ReplaceMarkedSection puts
 * the rendered text between the markers, replacing what the markers held before, or appends it
 * when the markers are missing.
 */
#include "bench/Report.h"

#include "ipc/TextFields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {

namespace {

// The markers that delimit the generated section inside the Markdown file.
const char* const kBegin = "<!-- daxbench:begin -->";
const char* const kEnd = "<!-- daxbench:end -->";

// 123456.7 -> "123,457"
std::string Grouped(double value) {
    // Negative values act as "unknown" throughout the report, so they print as a dash, as
    // non-finite values do.
    if (value < 0 || !std::isfinite(value))
        return "–";
    return ipc::GroupThousands(static_cast<uint64_t>(std::llround(value)));
}

// Formats with a fixed number of decimals; "–" for negative or non-finite input.
std::string Fixed(double value, int decimals) {
    if (value < 0 || !std::isfinite(value))
        return "–";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Both sides must be positive, so a zero placeholder on either side gives a dash.
std::string Ratio(double numerator, double denominator) {
    if (numerator <= 0 || denominator <= 0)
        return "–";
    return Fixed(numerator / denominator, 2);
}

// KiB to MiB with one decimal; for example, 20480 KiB gives "20.0".
std::string MiB(long kib) {
    return kib < 0 ? "–" : Fixed(kib / 1024.0, 1);
}

double Median(const std::vector<double>& values) {
    return MedianOf(values);
}

// The figures of the first recorder of that kind, or null when that kind did not run.
const SRecorderFigures* Find(const std::vector<SRecorderFigures>& all, ERecorder kind) {
    for (const SRecorderFigures& r : all)
        if (r.kind == kind)
            return &r;
    return nullptr;
}

// Accepts a null recorder, so At(Find(...), size) needs no check in between.
const SSizeFigures* At(const SRecorderFigures* r, std::size_t size) {
    if (!r)
        return nullptr;
    auto it = r->sizes.find(size);
    return it == r->sizes.end() ? nullptr : &it->second;
}

// "low–high" of the values, empty when there is only one or they are all the same.
std::string Range(const std::vector<double>& values, std::string (*format)(double)) {
    if (values.size() < 2)
        return "";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // For example, {48000, 52000} with Grouped gives "48,000–52,000".
    return *low == *high ? "" : format(*low) + "–" + format(*high);
}

// A named function with the plain signature that Range takes as its formatter.
std::string GroupedRate(double value) {
    return Grouped(value);
}
std::string TwoDecimals(double value) {
    return Fixed(value, 2);
}

std::string RateCell(const SSizeFigures* f) {
    // A size with no probes was not searched.
    if (!f || f->probes == 0)
        return "–";
    // A positive rate is required; otherwise no probed rate was clean.
    if (f->zeroLossRate <= 0)
        return "none clean";
    const std::string range = Range(f->zeroLossRuns, GroupedRate);
    // For example, a median of 50000 that is a floor, with runs 48000 and 52000, gives "≥ 50,000
    // (48,000–52,000)".
    return (f->rateIsFloor || f->senderBound ? "≥ " : "") + Grouped(f->zeroLossRate) +
           (f->senderBound ? " (s)" : "") + (range.empty() ? "" : " (" + range + ")");
}

// The ratio of two recorders' zero-loss rates: of the medians, with the range of the ratios of
// the searches that ran side by side; marked when that range is wider than 20 % of the ratio.
std::string RatioCell(const SSizeFigures* a, const SSizeFigures* b) {
    if (!a || !b || a->zeroLossRate <= 0 || b->zeroLossRate <= 0)
        return "–";
    // The headline ratio is taken of the medians, not as the median of the per-search ratios.
    const double ratio = a->zeroLossRate / b->zeroLossRate;
    std::vector<double> ratios;
    // Pairs the searches by index, stopping at the shorter list and skipping any pair where either
    // side had no clean rate.
    for (std::size_t i = 0; i < a->zeroLossRuns.size() && i < b->zeroLossRuns.size(); ++i)
        if (a->zeroLossRuns[i] > 0 && b->zeroLossRuns[i] > 0)
            ratios.push_back(a->zeroLossRuns[i] / b->zeroLossRuns[i]);
    const std::string range = Range(ratios, TwoDecimals);
    if (range.empty())
        return Fixed(ratio, 2);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    // For example, a ratio of 1.50 with per-search ratios from 1.30 to 1.70 spreads 0.40, more
    // than 0.30, so the cell gets ‡.
    return Fixed(ratio, 2) + " (" + range + ")" + (*high - *low > 0.2 * ratio ? " ‡" : "");
}

std::string CpuCell(const SSizeFigures* f) {
    if (!f || f->cpuMicros < 0)
        return "–";
    // The asterisk marks a CPU run in which datagrams were lost.
    return Fixed(f->cpuMicros, 2) + (f->cpuLossless ? "" : " *");
}

// The share of the logger's CPU that goes to what the other run leaves out (the checksum, the
// sync): (with - without) / with.
double ChecksumShare(const SSizeFigures* with, const SSizeFigures* without) {
    // -1e9 is the "unknown" sentinel that ShareCell recognises as below -1.
    if (!with || !without || with->cpuMicros <= 0 || without->cpuMicros < 0)
        return -1e9;
    // For example, 2.0 µs with and 1.5 µs without gives 0.25, shown as "25.0 %".
    return (with->cpuMicros - without->cpuMicros) / with->cpuMicros;
}

std::string ShareCell(double share) {
    // Real negative shares (the other run costing more) still print; only the sentinel becomes a
    // dash.
    return share < -1 ? "–" : Fixed(share * 100, 1) + " %";
}

// A count kept by stall seconds; "–" where the trial did not run.
std::string CountCell(const std::map<double, int64_t>& counts, double seconds) {
    const auto count = counts.find(seconds);
    // The lookup is by exact key, so the seconds given here must equal those the trial stored. A
    // stored negative count also prints as a dash.
    return count == counts.end() || count->second < 0 ? "–" : Grouped(double(count->second));
}

std::string MemoryCell(const SSizeFigures* f) {
    if (!f || f->residentIdleKiB < 0)
        return "–";
    // For example, idle 10240 KiB and after 12288 KiB at 50000/s gives "10.0 → 12.0 (50,000/s)".
    return MiB(f->residentIdleKiB) + " → " + MiB(f->residentAfterKiB) + " (" +
           Grouped(f->memoryRate) + "/s)" + (f->memoryLossless ? "" : " *");
}

// The first column is left-aligned. Each recorder column, and then each extra column in `after`,
// is right-aligned.
std::string Header(const std::vector<SRecorderFigures>& all, const std::string& first,
                   const std::vector<std::string>& after = {}) {
    std::string names = "| " + first;
    std::string rule = "|---";
    for (const SRecorderFigures& r : all) {
        names += std::string(" | ") + RecorderName(r.kind);
        rule += "|---:";
    }
    for (const std::string& a : after) {
        names += " | " + a;
        rule += "|---:";
    }
    return names + " |\n" + rule + "|\n";
}

void Machine(std::ostringstream& out, const SMachine& m, const SBenchOptions& o) {
    out << "Run of " << m.startedUtc << " UTC, " << Fixed(m.minutes, 1) << " minutes";
    if (!o.revision.empty())
        out << ", source " << o.revision;
    out << ".\n\n";
    out << "- Machine: " << m.cores << " cores (" << m.cpuModel << "), Linux " << m.kernel << ", "
        << m.memoryMiB << " MiB memory; load average before " << m.loadBefore << ", after "
        << m.loadAfter << ".\n";
    out << "- net.core.rmem_max: " << m.rmemMaxBefore;
    // rmemRaised says the limit was raised and restored; a different value without that flag is
    // only reported.
    if (m.rmemRaised)
        out << ", raised by the benchmark (as root) to " << m.rmemMaxDuring
            << " for the run and put back afterwards, so that socat and the minimal reader get "
               "the 64 MiB they ask for";
    else if (m.rmemMaxDuring != m.rmemMaxBefore)
        out << " (" << m.rmemMaxDuring << " during the run)";
    else
        out << ", left as it was";
    out << "; daxlogger sets its 32,000,000-byte buffer with SO_RCVBUFFORCE as root.\n";
    out << "- SHA-256: the processor "
        << (m.shaFlag.empty() ? std::string("has no SHA instructions")
                              : "has SHA instructions (" + m.shaFlag + ")")
        << "; `openssl speed -evp sha256` on core " << o.recorderCpu << ":";
    const char* separator = " ";
    // For each hashed size, throughput in MB/s and time per datagram; for example, 1400 bytes at
    // 1.4e9 B/s gives 1400 MB/s and 1.00 µs.
    for (const auto& [size, rate] : m.sha256BytesPerSecond) {
        out << separator << size << " bytes "
            << (rate > 0 ? Fixed(rate / 1e6, 0) + " MB/s (" + Fixed(size / rate * 1e6, 2) + " µs)"
                         : std::string("–"));
        separator = ", ";
    }
    out << ".\n";
    out << "- Sender on core " << o.senderCpu << ", recorder on core " << o.recorderCpu
        << " (taskset); a fresh recorder process for every trial; files on the file system of "
           "the work directory.\n";
    if (!o.note.empty())
        out << "- Conditions: " << o.note << "\n";
    // The method notes are built from the options, so they match the run's own parameters.
    out << "- Search: from the start rate halve until a probe is clean, then bisect until the "
           "failing rate is within "
        << Fixed(o.tolerance * 100, 0) << " % of the clean one; probes of "
        << Fixed(o.probeSeconds, 1) << " s (at most " << Grouped(o.probeMaxMiB)
        << " MiB, which shortens the probes of large datagrams). Clean: every datagram in the file "
           "once, intact and in order, and the last one written within "
        << Fixed(o.lagAllowance * 100, 0)
        << " % of the probe's length (at least 50 ms) after it was sent, so that a rate which "
           "only a deep buffer survives does not count. A probe that is not clean is repeated "
        << o.retries << " time(s) before the rate counts as failed. Every recorder is searched "
        << o.searchRuns
        << " times, the searches taking turns probe by probe; the table gives the median and, "
           "in brackets, the range.\n";
    out << "- CPU: user + system time of the recorder process over " << Fixed(o.cpuSeconds, 1)
        << " s of stream at the fixed rate, the median of " << o.cpuRuns << " interleaved runs.\n";
    out << "- Memory: VmRSS after priming (idle) and 0.5 s after " << Grouped(double(o.memoryCount))
        << " datagrams sent at " << Fixed(o.memoryLoad * 100, 0)
        << " % of the recorder's zero-loss rate; the file's bytes are punched out while it "
           "grows.\n\n";
}

} // namespace

std::string RenderReport(const std::vector<SRecorderFigures>& all, const SMachine& machine,
                         const SBenchOptions& o, const std::string& chart) {
    std::ostringstream out;
    // Each one is null when that kind did not run; the ratio, share, allowance and target sections
    // depend on which are present.
    const SRecorderFigures* logger = Find(all, ERecorder::DaxLogger);
    const SRecorderFigures* minimal = Find(all, ERecorder::Minimal);
    const SRecorderFigures* socat = Find(all, ERecorder::Socat);
    const SRecorderFigures* unsummed = Find(all, ERecorder::NoChecksum);
    const SRecorderFigures* unsynced = Find(all, ERecorder::NoSync);

    out << "## Latest run\n\n";
    Machine(out, machine, o);

    out << "### Highest paced rate with zero loss (datagrams per second)\n\n"
        << Header(all, "Size (bytes)", {"daxlogger / minimal", "daxlogger / socat"});
    // One row per size in the options' order, with the two ratio columns after the recorder
    // columns.
    for (std::size_t size : o.sizes) {
        out << "| " << size;
        for (const SRecorderFigures& r : all)
            out << " | " << RateCell(At(&r, size));
        const SSizeFigures* l = At(logger, size);
        const SSizeFigures* m = At(minimal, size);
        const SSizeFigures* s = At(socat, size);
        out << " | " << RatioCell(l, m) << " | " << RatioCell(l, s) << " |\n";
    }
    // The chart link appears only when a chart path was given.
    if (!chart.empty())
        out << "\n![Highest paced rate with zero loss per datagram size and recorder](" << chart
            << ")\n";

    std::vector<std::string> cpuAfter = {"daxlogger / minimal"};
    // The share columns exist only when the no-checksum and no-sync runs took part, and ShareCell
    // is called below under the same conditions.
    if (unsummed)
        cpuAfter.push_back("checksum share of daxlogger");
    if (unsynced)
        cpuAfter.push_back("sync share of daxlogger");
    out << "\n### CPU per datagram (microseconds, user + system of the recorder)\n\n"
        << Header(all, "Size (bytes) at rate", cpuAfter);
    for (std::size_t size : o.sizes) {
        const SSizeFigures* l = At(logger, size);
        // The row label shows the highest CPU-run rate among the recorders at that size.
        double rate = 0;
        for (const SRecorderFigures& r : all)
            if (const SSizeFigures* f = At(&r, size))
                rate = std::max(rate, f->cpuRate);
        out << "| " << size << (rate > 0 ? " at " + Grouped(rate) + "/s" : "");
        for (const SRecorderFigures& r : all)
            out << " | " << CpuCell(At(&r, size));
        const SSizeFigures* m = At(minimal, size);
        // A missing recorder passes 0, which Ratio turns into a dash.
        out << " | " << Ratio(l ? l->cpuMicros : 0, m ? m->cpuMicros : 0);
        if (unsummed)
            out << " | " << ShareCell(ChecksumShare(l, At(unsummed, size)));
        if (unsynced)
            out << " | " << ShareCell(ChecksumShare(l, At(unsynced, size)));
        out << " |\n";
    }

    out << "\n### Resident memory (MiB): idle → after " << Grouped(double(o.memoryCount))
        << " datagrams (rate of that run)\n\n"
        << Header(all, "Size (bytes)");
    for (std::size_t size : o.sizes) {
        out << "| " << size;
        for (const SRecorderFigures& r : all)
            out << " | " << MemoryCell(At(&r, size));
        out << " |\n";
    }

    // A single row: user-space instructions per datagram for each recorder, over a callgrind run
    // at one size and rate.
    out << "\n### User-space instructions per datagram (callgrind, " << o.callgrindSize
        << " bytes at " << Grouped(o.callgrindRate) << "/s, marginal between "
        << Grouped(double(o.callgrindShort)) << " and " << Grouped(double(o.callgrindLong))
        << " datagrams)\n\n"
        << Header(all, "", {"daxlogger / minimal"}) << "| instructions";
    for (const SRecorderFigures& r : all)
        out << " | " << (r.instructions < 0 ? "–" : Grouped(r.instructions));
    out << " | " << Ratio(logger ? logger->instructions : 0, minimal ? minimal->instructions : 0)
        << " |\n";
    // Any recorder's callgrind note is printed under the table.
    for (const SRecorderFigures& r : all)
        if (!r.callgrindNote.empty())
            out << "\n" << RecorderName(r.kind) << ": " << r.callgrindNote << "\n";

    out << "\n### Process start to first accepted datagram (milliseconds, every trial)\n\n"
        << Header(all, "");
    out << "| median";
    // Start-up times are held in seconds and shown in milliseconds.
    for (const SRecorderFigures& r : all)
        out << " | " << Fixed(Median(r.startups) * 1000, 1);
    out << " |\n| slowest";
    for (const SRecorderFigures& r : all)
        out << " | "
            << (r.startups.empty()
                    ? "–"
                    : Fixed(*std::max_element(r.startups.begin(), r.startups.end()) * 1000, 1));
    out << " |\n| trials";
    for (const SRecorderFigures& r : all)
        out << " | " << r.startups.size();
    out << " |\n";

    if (o.stall) {
        out << "\n### Datagrams lost while the log disk stalls (" << o.stallSize << " bytes at "
            << Grouped(o.stallRate)
            << "/s; the recorders write to an ext4 image of their own, frozen with fsfreeze half "
               "a second into the stream, which goes on 2 s after the thaw)\n\n"
            << Header(all, "Frozen for");
        for (double seconds : o.stallSeconds) {
            // The stream runs 0.5 s before the freeze and 2 s after the thaw, so for example 3 s
            // frozen at 10000/s gives 55,000 sent.
            out << "| " << Fixed(seconds, 0) << " s (" << Grouped((seconds + 2.5) * o.stallRate)
                << " sent)";
            for (const SRecorderFigures& r : all)
                out << " | " << CountCell(r.stallLost, seconds);
            out << " |\n";
        }
    }

    if (o.order) {
        out << "\n### Starts and stops amid a fast stream (" << Grouped(double(o.orderBlocks))
            << " blocks of " << Grouped(double(o.orderBlock)) << " datagrams at "
            << Grouped(o.orderRate)
            << "/s, a stop after the first block, a start after the second, ...): datagrams "
               "recorded that were sent while logging was off, plus those missing that were sent "
               "while it was on\n\n"
            << Header(all, "");
        // Two rows: one with no stall (key 0.0) and one with the disk frozen for orderStall
        // seconds; both look up the same keys in orderWrong.
        for (const double stall : {0.0, o.orderStall}) {
            out << "| " << (stall > 0 ? "disk frozen " + Fixed(stall, 0) + " s" : "no stall");
            for (const SRecorderFigures& r : all)
                out << " | " << CountCell(r.orderWrong, stall);
            out << " |\n";
        }
    }

    // What one core allows for the path and the hash together: the path's time per datagram
    // without the checksum (one over its zero-loss rate, on the recorder's one core) plus
    // SHA-256's time for the datagram; the target for the logger with the checksum where the
    // hash's own cost is a floor.
    struct SAllowance {
        // Kept per size so that the targets below can reuse the rates.
        double rate = -1; // datagrams per second one core allows, -1: not known
    };
    std::map<std::size_t, SAllowance> allowance;
    // Needs both the logger and the no-checksum run.
    if (logger && unsummed) {
        out << "\n### The checksum's allowance (one core for the path and the hash)\n\n"
            << "| Size (bytes) | path without the checksum (µs: 1 / no-checksum's zero-loss "
               "rate) | SHA-256 (µs, openssl) | one core allows (/s) | 0.9 × that | daxlogger "
               "| daxlogger / allowed |\n|---|---:|---:|---:|---:|---:|---:|\n";
        for (std::size_t size : o.sizes) {
            const SSizeFigures* u = At(unsummed, size);
            const SSizeFigures* l = At(logger, size);
            const auto sha = machine.sha256BytesPerSecond.find(size);
            // The hash time per datagram, from openssl's throughput at that size; -1 when the size
            // was not measured.
            const double hashMicros = sha == machine.sha256BytesPerSecond.end() || sha->second <= 0
                                          ? -1
                                          : size / sha->second * 1e6;
            // The time one datagram takes without the checksum is one over the no-checksum
            // zero-loss rate; for example, 200000/s gives 5 µs.
            const double pathMicros = u && u->zeroLossRate > 0 ? 1e6 / u->zeroLossRate : -1;
            SAllowance& a = allowance[size];
            // For example, 5 µs of path plus 1 µs of hash allows 1e6 / 6, about 166,667 datagrams
            // per second.
            if (pathMicros > 0 && hashMicros > 0)
                a.rate = 1e6 / (pathMicros + hashMicros);
            // A path rate that only the sender capped makes the allowance a floor.
            const std::string floor =
                u && (u->rateIsFloor || u->senderBound) && a.rate > 0 ? "≥ " : "";
            // When the allowance is a floor, the path time is an upper bound, so it gets "≤ " and
            // the rates get "≥ ".
            out << "| " << size << " | " << (floor.empty() ? "" : "≤ ") << Fixed(pathMicros, 2)
                << " | " << Fixed(hashMicros, 2) << " | " << floor << Grouped(a.rate) << " | "
                << floor << Grouped(a.rate * 0.9) << " | " << Grouped(l ? l->zeroLossRate : -1)
                << " | " << Ratio(l ? l->zeroLossRate : 0, a.rate) << " |\n";
        }
    }

    // Targets, judged from the figures above.
    if (logger) {
        out << "\n### Targets\n\n| Target | Figure | Met |\n|---|---|---|\n";
        // Writes one target row and prints "no" in bold when the target is missed.
        auto row = [&](const std::string& target, const std::string& figure, bool met) {
            out << "| " << target << " | " << figure << " | " << (met ? "yes" : "**no**") << " |\n";
        };
        // A recorder's worst ratio to other in one figure over the sizes wanted: the lowest, or
        // the highest for a cost; size 0 when no size has both figures.
        struct SWorst {
            double ratio;
            std::size_t size;
        };
        // Walks the option sizes that `wanted` accepts and have both figures (the recorder's not
        // negative, the other's positive). It keeps the lowest ratio, or the highest when `cost`
        // is set.
        auto worstRatio = [&](const SRecorderFigures* of, const SRecorderFigures* other,
                              double SSizeFigures::*figure, bool cost, auto wanted) {
            // Starts at 0 for a cost and at 1e9 otherwise, so the first valid ratio replaces it; a
            // size of 0 means no size qualified.
            SWorst worst{cost ? 0 : 1e9, 0};
            for (std::size_t size : o.sizes) {
                const SSizeFigures* l = At(of, size);
                const SSizeFigures* x = At(other, size);
                if (!wanted(size) || !l || !x || l->*figure < 0 || x->*figure <= 0)
                    continue;
                const double ratio = l->*figure / x->*figure;
                if (cost ? ratio > worst.ratio : ratio < worst.ratio)
                    worst = {ratio, size};
            }
            return worst;
        };
        auto atSize = [](const char* which, const SWorst& w) {
            return std::string(which) + " " + Fixed(w.ratio, 2) + " at " + std::to_string(w.size) +
                   " bytes";
        };
        auto every = [](std::size_t) { return true; };
        // The size limit shared by the "up to 1400 bytes" target and, inverted, the allowance
        // target.
        auto small = [](std::size_t size) { return size <= 1400; };
        // Each target row is written only when its comparison had at least one qualifying size.
        if (unsummed && minimal) {
            const SWorst w =
                worstRatio(unsummed, minimal, &SSizeFigures::zeroLossRate, false, every);
            if (w.size)
                row("without the checksum: zero-loss rate ≥ 0.9 × minimal at every size",
                    atSize("lowest", w), w.ratio >= 0.9);
        }
        if (unsummed && socat) {
            const SWorst w = worstRatio(unsummed, socat, &SSizeFigures::zeroLossRate, false, every);
            if (w.size)
                row("without the checksum: zero-loss rate ≥ 1.0 × socat at every size",
                    atSize("lowest", w), w.ratio >= 1.0);
        }
        if (minimal) {
            const SWorst w = worstRatio(logger, minimal, &SSizeFigures::zeroLossRate, false, small);
            if (w.size)
                row("with the checksum: zero-loss rate ≥ 0.9 × minimal up to 1400 bytes",
                    atSize("lowest", w), w.ratio >= 0.9);
        }
        {
            // The allowance target covers only sizes above 1400 bytes with a known allowance and a
            // clean logger rate, and keeps the lowest ratio to the allowance.
            SWorst w{1e9, 0};
            for (const auto& [size, a] : allowance) {
                const SSizeFigures* l = At(logger, size);
                if (small(size) || a.rate <= 0 || !l || l->zeroLossRate <= 0)
                    continue;
                if (l->zeroLossRate / a.rate < w.ratio)
                    w = {l->zeroLossRate / a.rate, size};
            }
            if (w.size)
                row("with the checksum above 1400 bytes: zero-loss rate ≥ 0.9 × what one core "
                    "allows for the path and the hash",
                    atSize("lowest", w), w.ratio >= 0.9);
        }
        if (unsummed && minimal) {
            const SWorst w = worstRatio(unsummed, minimal, &SSizeFigures::cpuMicros, true, every);
            if (w.size)
                row("without the checksum: CPU per datagram ≤ 1.25 × minimal at every size",
                    atSize("highest", w), w.ratio <= 1.25);
        }
        // Both sync targets need the no-sync run.
        if (unsynced) {
            // What the sync every second costs, against syncing only at close.
            const double share = ChecksumShare(At(logger, 1400), At(unsynced, 1400));
            // A share of -1 or more means both figures exist at 1400 bytes, so the logger's entry
            // there can be dereferenced for its rate.
            if (share >= -1)
                row("sync every second ≤ 5 % of the logger's CPU at 1400 bytes",
                    ShareCell(share) + " at " + Grouped(At(logger, 1400)->cpuRate) + "/s",
                    share <= 0.05);
            // Passes when the logger with sync keeps at least 1 / 1.05, about 0.952, of the rate
            // without it.
            const SWorst w =
                worstRatio(logger, unsynced, &SSizeFigures::zeroLossRate, false, every);
            if (w.size)
                row("zero-loss rate with the sync ≥ without, within 5 %", atSize("lowest", w),
                    w.ratio >= 1 / 1.05);
        }
        // Both worst counts stay at -1 when no trial stored a count, and then their rows are left
        // out.
        int64_t stallWorst = -1;
        for (const auto& stall : logger->stallLost)
            stallWorst = std::max(stallWorst, stall.second);
        int64_t orderWorst = -1;
        for (const auto& order : logger->orderWrong)
            orderWorst = std::max(orderWorst, order.second);
        if (orderWorst >= 0)
            row("every start and stop takes effect exactly where it was sent",
                Grouped(double(orderWorst)) + " datagrams on the wrong side at most",
                orderWorst == 0);
        if (stallWorst >= 0)
            row("no datagram lost while the log disk stalls, at every stall measured",
                Grouped(double(stallWorst)) + " lost at most", stallWorst == 0);
        if (unsummed && unsummed->instructions >= 0)
            row("without the checksum: user-space instructions per datagram ≤ 1,000",
                Grouped(unsummed->instructions), unsummed->instructions <= 1000);
        // The highest idle figure over the sizes, and the largest growth together with the size
        // where it occurred.
        long idle = -1;
        // Starts far below any real growth, so the first size with an after-figure sets it.
        // growthAt of 0 means no size had one.
        long growth = -1000000;
        std::size_t growthAt = 0;
        for (std::size_t size : o.sizes) {
            const SSizeFigures* l = At(logger, size);
            if (!l || l->residentIdleKiB < 0)
                continue;
            idle = std::max(idle, l->residentIdleKiB);
            if (l->residentAfterKiB >= 0 && l->residentAfterKiB - l->residentIdleKiB > growth) {
                growth = l->residentAfterKiB - l->residentIdleKiB;
                growthAt = size;
            }
        }
        // Memory figures are in KiB, so the limit is 16 × 1024.
        if (idle >= 0)
            row("resident memory idle ≤ 16 MiB", "highest " + MiB(idle) + " MiB",
                idle <= 16 * 1024);
        if (growthAt)
            row("resident memory after the long run ≤ idle + 2 MiB",
                "largest growth " + Fixed(growth / 1024.0, 1) + " MiB at " +
                    std::to_string(growthAt) + " bytes",
                growth <= 2 * 1024);
        // Start-up times are in seconds, so 15 ms is 0.015.
        if (!logger->startups.empty()) {
            const double median = Median(logger->startups);
            const double slowest =
                *std::max_element(logger->startups.begin(), logger->startups.end());
            row("start to first accepted datagram: median ≤ 15 ms",
                "median " + Fixed(median * 1000, 0) + " ms, slowest " + Fixed(slowest * 1000, 0) +
                    " ms",
                median <= 0.015);
        }
    }
    // The legend explains the marks that the cells above use.
    out << "\n`≥`: clean at the highest rate probed; `(s)`: the next rate up was lost by the "
           "sender, "
           "which could not keep the pace, not by the recorder. `*`: that run lost datagrams; its "
           "figure stands for what the recorder did while losing them. `‡`: the ratios of the "
           "searches run side by side spread over more than 20 % of the ratio.\n";
    return out.str();
}

// Reads the whole file, or starts from empty when it cannot be opened, then rewrites it in full.
bool ReplaceMarkedSection(const std::string& path, const std::string& text, std::string& error) {
    std::ifstream in(path);
    std::string content;
    if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        content = all.str();
    }
    // The marker lines wrap the text, which is expected to end in a newline, as RenderReport's
    // output does.
    const std::string block = std::string(kBegin) + "\n" + text + kEnd + "\n";
    const std::size_t begin = content.find(kBegin);
    const std::size_t end = content.find(kEnd);
    // The section is replaced only when both markers are present and the end marker follows the
    // begin marker; otherwise a fresh block is appended.
    if (begin != std::string::npos && end != std::string::npos && end > begin) {
        std::size_t after = end + std::string(kEnd).size();
        // One newline after the end marker is consumed, so repeated runs do not pile up blank
        // lines.
        if (after < content.size() && content[after] == '\n')
            ++after;
        content.replace(begin, after - begin, block);
    } else {
        // Before appending, the file is made to end in a newline, and a blank line goes between it
        // and the block, unless the file is empty.
        if (!content.empty() && content.back() != '\n')
            content += '\n';
        content += (content.empty() ? "" : "\n") + block;
    }
    std::ofstream outFile(path, std::ios::trunc);
    // A failure to open or to write the file is reported through `error`.
    if (!(outFile << content)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace bench
