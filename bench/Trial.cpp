#include "bench/Trial.h"

#include "bench/HolePuncher.h"
#include "bench/ProcStat.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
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
        result.send = sender.Send(0, plan.count, plan.rate);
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
    if (plan.verify)
        result.check = CheckStream(file, plan.count);

    // Dropping the bytes first spares the recorder writing them back when it closes the file.
    Empty(file);
    result.endedOnItsOwn = recorder.Finish(plan.callgrindOut.empty() ? 10 : 120);
    if (!result.endedOnItsOwn && result.failure.empty())
        result.failure = "did not end when asked";
    ::unlink(file.c_str());
    ::unlink((file + ".sha256").c_str()); // the logger's checksum file of it
    ::rmdir(dir.c_str());
    return result;
}

} // namespace bench
