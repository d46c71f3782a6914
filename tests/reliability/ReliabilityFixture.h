// What the reliability cases share beyond the process tests' fixture: the real logger started
// with data traces only, private mounts for file-system faults, and the checks of recorded files.
#pragma once

#include "../support/LoggerTest.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace reliability {

class ReliabilityTest : public testsupport::LoggerTest {
  protected:
    // A one-second input check, so loss reports come quickly, and the log directory made.
    void SetUp() override;
    // Detaches whatever the case mounted, so the suite root can be removed.
    void TearDown() override;

    // Starts the logger with data traces only (no line per datagram) and waits until both
    // receivers listen; a start held up by the token store's lock may take a while.
    std::unique_ptr<testsupport::LoggerProcess> Start();

    // Root in a mount namespace of this test process only; false with the reason otherwise.
    bool PrivateMounts(std::string* why);
    // Mounts a tmpfs (read-only when asked) or binds a path over target; detached at tear-down.
    bool MountTmpfs(const std::string& target, bool readOnly, std::string* why);
    bool BindMount(const std::string& source, const std::string& target, std::string* why);
    // Detaches the newest mount on target.
    void Unmount(const std::string& target);

  private:
    std::vector<std::string> m_mounts; // mount points, innermost last
};

// The recorded datagrams of every regular file in dir, the files taken in the order of the
// first sequence number each holds (moved-aside names do not sort by time).
feed::SVerifyReport VerifyDir(const std::string& dir, uint64_t expected = 0);
// The same for the named files, in the order given.
feed::SVerifyReport VerifyFiles(const std::vector<std::string>& paths, uint64_t expected = 0);

// How often what occurs in text.
std::size_t Count(const std::string& text, const std::string& what);

// Resident memory of a process in KiB, -1 when it cannot be read.
long RssKiB(int pid);

// The loss totals the logger writes when it ends: kernel, queue, write; all -1 when absent.
std::vector<long long> RunLosses(const std::string& trace);

// A sample of a metrics file ("name{label=value}"), -1 when the file or the sample is missing.
double Metric(const std::string& path, const std::string& key);

} // namespace reliability
