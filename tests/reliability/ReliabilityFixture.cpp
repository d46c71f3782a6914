/*
 * Shared fixture and helpers for the reliability tests. Each test gets a new log directory and a
 * maximum wait parameter of 1, and starts the logger with Start. A test may also mount a tmpfs or
 * a bind mount, and TearDown detaches these. All mounts are made inside one private mount
 * namespace, so they do not reach the host. The free functions read what the logger leaves behind:
 * the recorded files, checked by feed::CVerifier, the metrics file, parsed by ReadExposition, and
 * the closing loss line on standard error.
 */
#include "ReliabilityFixture.h"

#include "../support/Udp.h"
#include "tools/StatsCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {

void ReliabilityTest::SetUp() {
    LoggerTest::SetUp();
    suite.SetIntToken("RUNT_PARAM_DAX_MAX_WAIT_TIME", 1);
    // The test fails here if logDir already exists.
    ASSERT_EQ(mkdir(logDir.c_str(), 0755), 0);
}

void ReliabilityTest::TearDown() {
    // Mounts are detached newest first, so a mount stacked on an earlier one goes first.
    // MNT_DETACH also works while a mount is busy, and errors are ignored.
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
    m_mounts.clear();
}

std::unique_ptr<LoggerProcess> ReliabilityTest::Start() {
    auto p = std::make_unique<LoggerProcess>(suite.Root(), std::vector<std::string>{"-debug", "8"});
    // The data receiver starts first, the command receiver second; the parameters are read
    // before the first external signal is taken.
    bool ready = WaitUntil(
        [&] { return Count(p->Stderr(), "UDP receive starting") >= 2 || !p->Running(); }, 60s);
    EXPECT_TRUE(ready && p->Running()) << p->Stderr();
    return p;
}

bool ReliabilityTest::PrivateMounts(std::string* why) {
    // The namespace is made once per test process. Later calls return true at once, without
    // checking for root again.
    static bool done = false;
    if (done)
        return true;
    if (geteuid() != 0) {
        *why = "needs root for mounts";
        return false;
    }
    // unshare moves this whole process into a new mount namespace. Making / recursively private
    // keeps later mounts from spreading back to the host.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("no private mount namespace: ") + std::strerror(errno);
        return false;
    }
    done = true;
    return true;
}

bool ReliabilityTest::MountTmpfs(const std::string& target, bool readOnly, std::string* why) {
    if (!PrivateMounts(why))
        return false;
    // The full-disk test depends on this 64 KiB size.
    if (mount("tmpfs", target.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=64k") != 0) {
        *why = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
        return false;
    }
    m_mounts.push_back(target);
    return true;
}

bool ReliabilityTest::BindMount(const std::string& source, const std::string& target,
                                std::string* why) {
    if (!PrivateMounts(why))
        return false;
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        *why = "cannot bind-mount: " + std::string(std::strerror(errno));
        return false;
    }
    m_mounts.push_back(target);
    return true;
}

void ReliabilityTest::Unmount(const std::string& target) {
    auto it = std::find(m_mounts.rbegin(), m_mounts.rend(), target);
    if (it == m_mounts.rend())
        return;
    EXPECT_EQ(umount2(target.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    // The search starts from the newest entry, so the latest mount of target is removed.
    // std::next(it).base() gives the forward iterator to that same element.
    m_mounts.erase(std::next(it).base());
}

feed::SVerifyReport VerifyFiles(const std::vector<std::string>& paths, uint64_t expected) {
    feed::CVerifier verifier(expected);
    for (const auto& path : paths)
        verifier.AddFile(ReadFile(path));
    return verifier.Report();
}

feed::SVerifyReport VerifyDir(const std::string& dir, uint64_t expected) {
    std::vector<std::pair<uint32_t, std::string>> ordered;
    for (const auto& name : ListFiles(dir)) {
        std::string path = dir + "/" + name;
        // The first record's number is read from bytes 8 to 11 in host byte order. A file shorter
        // than kMinSize gets UINT32_MAX and sorts last. Files are sorted by that number, then by
        // path, so they are checked in recording order, not name order.
        std::string head = ReadFile(path).substr(0, feed::kMinSize);
        uint32_t first = UINT32_MAX;
        if (head.size() == feed::kMinSize)
            std::memcpy(&first, head.data() + 8, 4);
        ordered.emplace_back(first, path);
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> paths;
    for (auto& entry : ordered)
        paths.push_back(entry.second);
    return VerifyFiles(paths, expected);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Matches may overlap: "aa" in "aaa" counts 2.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

long RssKiB(int pid) {
    return ResidentKiB(pid);
}

double Metric(const std::string& path, const std::string& key) {
    std::map<std::string, double> samples;
    std::map<std::string, std::string> info;
    std::string error;
    // -1 for a missing file, a malformed file or an absent key alike.
    if (!statscommand::ReadExposition(testsupport::ReadFile(path), &samples, &info, &error))
        return -1;
    auto it = samples.find(key);
    return it == samples.end() ? -1 : it->second;
}

std::vector<long long> RunLosses(const std::string& trace) {
    std::smatch m;
    static const std::regex re("lost in this run: kernel (\\d+), queue (\\d+), write (\\d+)");
    // Only the first such line counts. With none, all three are -1.
    if (!std::regex_search(trace, m, re))
        return {-1, -1, -1};
    return {std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3])};
}

} // namespace reliability
