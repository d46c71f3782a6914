#include "bench/Trial.h"

#include "bench/HolePuncher.h"
#include "bench/ProcStat.h"
#include "tools/FeedFormat.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// Priming datagrams are numbered from here, far from the stream's 0..count-1.
constexpr uint32_t kPrimeBase = 0x80000000u;

// Length of the file, -1 while it does not exist.
long long FileLength(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Empties the file in place: the recorder, appending, goes on at offset 0, and the dirty pages
// are dropped rather than written back.
void Empty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::ftruncate(fd, 0);
        ::close(fd);
    }
}

// Every regular file of dir.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_type == DT_REG)
                files.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    return files;
}

void RemoveFiles(const std::string& dir) {
    for (const std::string& f : FilesIn(dir))
        ::unlink(f.c_str());
}

// Reads the sequence numbers of every .dax file of dir and counts them against the blocks that
// were sent while logging was on.
void CountOrder(const std::string& dir, const STrialPlan& plan, STrialResult& result) {
    std::vector<bool> seen(plan.count, false);
    for (const std::string& f : FilesIn(dir)) {
        if (f.size() < 4 || f.compare(f.size() - 4, 4, ".dax") != 0)
            continue;
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        for (uint32_t sequence : feed::RecordedSequences(bytes))
            if (sequence < plan.count)
                seen[sequence] = true;
    }
    for (uint64_t n = 0; n < plan.count; ++n) {
        const bool on = (n / plan.commandEvery) % 2 == 0;
        result.recordedWhileOff += !on && seen[n];
        result.missingWhileOn += on && !seen[n];
    }
}

void Pause(double seconds) {
    ::usleep(static_cast<useconds_t>(seconds * 1e6));
}

} // namespace

bool STrialResult::Lossless(const STrialPlan& plan) const {
    if (!started || send.sent != plan.count || send.failed != 0)
        return false;
    if (plan.verify)
        return check.Clean() && check.datagrams == plan.count;
    return complete;
}

bool STrialResult::KeptUp(const STrialPlan& plan, double lagAllowance) const {
    return Lossless(plan) && complete && !SenderFellBehind(plan) &&
           lagSeconds <= std::max(0.05, lagAllowance * send.Seconds());
}

bool STrialResult::SenderFellBehind(const STrialPlan& plan) const {
    // A whole probe at least 3 % late; the first datagram is due at once, hence count - 1.
    return plan.count > 1 &&
           send.Seconds() > 1.03 * static_cast<double>(plan.count - 1) / plan.rate;
}

CTrialRunner::CTrialRunner(const std::string& workDir, const SRecorderSetup& setup)
    : m_workDir(workDir), m_setup(setup) {}

STrialResult CTrialRunner::Run(ERecorder kind, const STrialPlan& plan) {
    STrialResult result;
    const int run = ++m_runs;
    const std::string dir = (plan.stallDisk ? plan.stallDisk->Dir() : m_workDir) + "/run-" +
                            std::to_string(run) + "-" + RecorderName(kind);
    const std::string file = dir + "/stream.dax";
    ::mkdir(dir.c_str(), 0755);

    // A recorder that has just ended may still hold the port for a moment.
    const double portDeadline = Now() + 10;
    while (UdpPortInUse(m_setup.dataPort) && Now() < portDeadline)
        Pause(0.002);

    CFeedSender sender(m_setup.dataPort, plan.size);
    CRecorder recorder(kind, m_setup);
    if (!sender.Ok() || !recorder.Launch(file, plan.callgrindOut, run)) {
        result.failure = "cannot start";
        return result;
    }

    // Priming: numbered datagrams until the first one is in the file. Its send time, less the
    // launch time, is the start-up time.
    std::vector<double> primeTimes;
    double nextPrime = Now();
    const double deadline = Now() + plan.readyTimeout;
    while (!result.started) {
        const double now = Now();
        if (now > deadline) {
            result.failure = "no datagram recorded within " +
                             std::to_string(static_cast<int>(plan.readyTimeout)) + " s";
            break;
        }
        recorder.PollReady();
        if (!recorder.Alive()) {
            result.failure = "the recorder ended at start";
            break;
        }
        if (now >= nextPrime) {
            sender.SendOne(kPrimeBase + static_cast<uint32_t>(primeTimes.size()));
            primeTimes.push_back(now);
            nextPrime += plan.primeInterval;
        }
        uint32_t first = 0;
        if (FileLength(file) > 0 && FirstSequence(file, first) && first >= kPrimeBase &&
            first - kPrimeBase < primeTimes.size()) {
            result.started = true;
            result.startupSeconds = primeTimes[first - kPrimeBase] - recorder.LaunchTime();
        }
        Pause(0.0005);
    }
    if (!result.started) {
        recorder.Finish(plan.callgrindOut.empty() ? 10 : 120);
        return result;
    }

    // Let the priming datagrams still under way arrive, then start the stream on an empty file.
    const double stable = plan.callgrindOut.empty() ? 0.05 : 1.0;
    long long length = FileLength(file);
    double since = Now();
    while (Now() - since < stable) {
        Pause(0.002);
        const long long now = FileLength(file);
        if (now != length) {
            length = now;
            since = Now();
        }
    }
    result.primes = static_cast<int>(length / static_cast<long long>(plan.size));
    Empty(file);
    result.residentIdleKiB = ResidentKiB(recorder.Pid());
    const double cpuBefore = CpuSeconds(recorder.Pid());

    {
        std::unique_ptr<CHolePuncher> puncher;
        if (!plan.verify)
            puncher = std::make_unique<CHolePuncher>(file, 0.05);
        std::thread freezer;
        if (plan.stallDisk)
            freezer = std::thread([&plan] {
                Pause(plan.stallAt);
                if (plan.stallDisk->Freeze()) {
                    Pause(plan.stallSeconds);
                    plan.stallDisk->Thaw();
                }
            });
        if (plan.commandEvery == 0) {
            result.send = sender.Send(0, plan.count, plan.rate);
        } else {
            // Block b is recorded when b is even: a stop follows it, and a start the next one.
            for (uint64_t first = 0, block = 0; first < plan.count; first += plan.commandEvery) {
                const uint64_t n = std::min(plan.commandEvery, plan.count - first);
                const SSendResult part = sender.Send(uint32_t(first), n, plan.rate);
                result.send.start = first == 0 ? part.start : result.send.start;
                result.send.end = part.end;
                result.send.sent += part.sent;
                result.send.failed += part.failed;
                if (!(block++ % 2 == 0 ? recorder.StopLogging() : recorder.StartLogging()))
                    result.failure = "a sentence could not be sent";
            }
        }
        if (freezer.joinable())
            freezer.join();

        // The recorder is done when the file has the stream's length, or stops growing.
        const long long expected = static_cast<long long>(plan.count * plan.size);
        long long seen = FileLength(file);
        double grewAt = Now();
        const double waitDeadline = Now() + 300;
        while (seen < expected) {
            Pause(0.001);
            const long long now = FileLength(file);
            if (now != seen) {
                seen = now;
                grewAt = Now();
            } else if (Now() - grewAt > plan.quietSeconds || Now() > waitDeadline) {
                break;
            }
        }
        result.complete = seen == expected;
        result.recordedBytes = seen > 0 ? static_cast<uint64_t>(seen) : 0;
        result.lagSeconds = std::max(0.0, (result.complete ? Now() : grewAt) - result.send.end);
    }

    const double cpuAfter = CpuSeconds(recorder.Pid());
    if (cpuBefore >= 0 && cpuAfter >= 0)
        result.cpuSeconds = cpuAfter - cpuBefore;
    if (plan.settleSeconds > 0)
        Pause(plan.settleSeconds);
    result.residentAfterKiB = ResidentKiB(recorder.Pid());
    if (plan.commandEvery != 0)
        CountOrder(dir, plan, result);
    else if (plan.verify)
        result.check = CheckStream(file, plan.count);

    // Dropping the bytes first spares the recorder writing them back when it closes the file.
    Empty(file);
    result.endedOnItsOwn = recorder.Finish(plan.callgrindOut.empty() ? 10 : 120);
    if (!result.endedOnItsOwn && result.failure.empty())
        result.failure = "did not end when asked";
    RemoveFiles(dir); // the file, the logger's checksum files, files moved aside by a start
    ::rmdir(dir.c_str());
    return result;
}

} // namespace bench
