// The fixture of the stall and order tests: a log disk or a system disk of its own that a test
// can freeze, and what they read back of the recording.
#pragma once

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"
#include "bench/StallDisk.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace reliability {

// The tests' own namespace: what the support gives is used as the tests use it.
using namespace testsupport;
using namespace std::chrono_literals;

constexpr std::size_t kDatagramBytes = 1400;

// The sequence numbers recorded in every .dax file of dir.
inline std::set<uint32_t> Recorded(const std::string& dir) {
    std::set<uint32_t> numbers;
    for (const std::string& name : ListFiles(dir)) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dax") != 0)
            continue;
        for (uint32_t n : feed::RecordedSequences(ReadFile(dir + "/" + name)))
            numbers.insert(n);
    }
    return numbers;
}

// The names of the threads of a process that wait in a write or a sync (x86-64 numbers).
inline std::multiset<std::string> ThreadsInWrite(int pid) {
    std::multiset<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream syscall(task + "/syscall");
        long number = -1;
        if (!(syscall >> number))
            continue; // "running"
        if (number == 1 || number == 18 || number == 20 || number == 74 || number == 75) {
            std::string name = ReadFile(task + "/comm");
            name.erase(name.find_last_not_of('\n') + 1);
            names.insert(name);
        }
    }
    closedir(dir);
    return names;
}

// True once no refusal waits to be judged and every one of sent datagrams is written or counted
// lost, by the metrics file at prom.
inline bool EveryDatagramAccounted(const std::string& prom, double sent) {
    return Metric(prom, "daxlogger_datagrams_refused_pending") == 0 &&
           Metric(prom, "daxlogger_datagrams_written_total") +
                   Metric(prom, "daxlogger_datagrams_lost_total{cause=queue}") +
                   Metric(prom, "daxlogger_datagrams_lost_total{cause=kernel}") ==
               sent;
}

class StallAndOrderTest : public ReliabilityTest {
  protected:
    void TearDown() override {
        m_disk.reset();
        ReliabilityTest::TearDown();
    }

    // The log directory on an ext4 file system of its own (a loop-mounted image, in a mount
    // namespace of the test's own), which the test can freeze; false with the reason where the
    // machine does not allow it.
    bool OwnFileSystem(std::string* why) {
        if (geteuid() != 0) {
            *why = "needs root for a loop mount and fsfreeze";
            return false;
        }
        if (!PrivateMounts(why))
            return false;
        m_disk = std::make_unique<bench::CStallDisk>(suite.Root(), 600, logDir);
        *why = m_disk->Why();
        return m_disk->Ok();
    }
    // The suite's tree (database, tokens, trace, metrics, the recording's note) on a file system
    // of its own that the test can freeze; the log directory stays where it is. False with the
    // reason where the machine does not allow it.
    bool SystemDiskOfItsOwn(std::string* why) {
        if (geteuid() != 0) {
            *why = "needs root for a loop mount and fsfreeze";
            return false;
        }
        if (!PrivateMounts(why))
            return false;
        const std::string system = suite.Root() + "/c";
        const std::string saved = suite.Root() + "/c.saved";
        if (std::system(("cp -a '" + system + "' '" + saved + "'").c_str()) != 0) {
            *why = "cannot copy " + system;
            return false;
        }
        m_disk = std::make_unique<bench::CStallDisk>(suite.Root(), 600, system);
        *why = m_disk->Why();
        if (!m_disk->Ok())
            return false;
        if (std::system(("cp -a '" + saved + "/.' '" + system + "/'").c_str()) != 0) {
            *why = "cannot copy the suite's tree onto its disk";
            return false;
        }
        return true;
    }
    void Freeze() { m_disk->Freeze(); }
    void Thaw() { m_disk->Thaw(); }

    // Sends datagrams from..to-1 of 1,400 bytes, at rate per second.
    void Send(uint32_t from, uint32_t to, double rate) {
        Feeder feed(dataPort, rate, to - from, from, kDatagramBytes, kDatagramBytes);
        ASSERT_EQ(feed.Join(), to - from);
    }
    // Starts recording into file and waits until the first 100 datagrams are in it.
    void RecordFirstHundred(const testsupport::LoggerProcess& p, const std::string& file) {
        StartLogging(logDir, file);
        Send(0, 100, 2000);
        ASSERT_TRUE(WaitUntil([&] { return Recorded(logDir).size() == 100; }, 20s)) << p.Stderr();
    }

    std::unique_ptr<bench::CStallDisk> m_disk; // the log directory's file system
};

} // namespace reliability
