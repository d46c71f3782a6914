// The fixture of the tests in which a recording outlives the logger's process: a log directory,
// the recorded files and their sequence numbers, the note.
#pragma once

#include "../support/LoggerTest.h"

#include <gtest/gtest.h>

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace resumetest {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A UDP socket bound as systemd keeps one, with the package's 32 MB buffer.
inline int WildcardSocket(uint16_t port) {
    return WildcardUdpSocket(port, 32000000);
}

// The socket's drop counter, over its whole life.
inline uint32_t DropCounter(int fd) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 ? info[SK_MEMINFO_DROPS]
                                                                        : 0;
}

// The kernel losses a run's last line gives; -1 without the line.
inline long KernelLost(const std::string& err) {
    const std::string key = "DAX datagrams lost in this run: kernel ";
    const auto at = err.rfind(key);
    return at == std::string::npos ? -1 : std::atol(err.c_str() + at + key.size());
}

class ResumeProcessTest : public LoggerTest {
  protected:
    void SetUp() override {
        LoggerTest::SetUp();
        fs::create_directories(logDir);
    }
    void TearDown() override {
        for (int fd : {keptFd, commandFd})
            if (fd >= 0)
                ::close(fd);
    }

    // Binds the data and command sockets the service manager keeps, as a socket unit does.
    void KeepSockets() {
        keptFd = WildcardSocket(dataPort);
        commandFd = WildcardSocket(kCommandPort);
        ASSERT_GE(keptFd, 0);
        ASSERT_GE(commandFd, 0);
    }

    // A logger handed the kept data and command sockets as systemd hands them, at its first wait.
    std::unique_ptr<LoggerProcess> StartKept() const {
        auto p = std::make_unique<LoggerProcess>(
            suite.Root(), std::vector<std::string>{"-debug", "12"}, "",
            std::vector<std::pair<std::string, std::string>>{{"LISTEN_FDNAMES", "data:command"}},
            0, -1, std::vector<int>{keptFd, commandFd});
        EXPECT_TRUE(p->WaitForStderr("Job: JobWaitLogging", std::chrono::seconds(20)))
            << p->Stderr();
        return p;
    }

    // A recording of datagrams 0 .. count - 1 on the kept sockets, killed once the note holds
    // its file (the note is written off the job thread: a kill before leaves nothing to resume).
    void RecordThenKill(const std::string& pattern, uint32_t count) {
        auto p = StartKept();
        StartLogging(logDir, pattern);
        Send(0, count);
        ASSERT_TRUE(WaitUntil([&] { return RecordedCount() == count; }, 10s)) << p->Stderr();
        ASSERT_TRUE(WaitUntil([&] { return Has(ReadFile(Note()), "\nfile "); }, 10s))
            << ReadFile(Note());
        p->Signal(SIGKILL);
        ASSERT_TRUE(p->WaitExit(10s, nullptr));
    }

    // While no process reads it, the kept data socket fills and drops: datagrams first ..
    // first + count - 1 of 1000 B into a 2 KB buffer, which then gets its 32 MB back.
    void DropWhileDown(uint32_t first, uint32_t count) {
        const int small = 2048, large = 32000000;
        ASSERT_EQ(::setsockopt(keptFd, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small), 0);
        Send(first, count, 1000);
        ASSERT_GT(DropCounter(keptFd), 0u);
        ASSERT_EQ(::setsockopt(keptFd, SOL_SOCKET, SO_RCVBUFFORCE, &large, sizeof large), 0);
    }

    // The recorded files: everything in the log directory but checksum files and torn ends.
    std::vector<std::string> Recorded() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(logDir)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !Has(name, ".sha256") && !Has(name, ".torn"))
                files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // How often each sequence number is recorded, over every file; false for a file that is
    // not whole datagrams of DaxDatagram's form.
    bool Sequences(std::map<uint32_t, int>& seen) const {
        seen.clear();
        for (const std::string& file : Recorded()) {
            const std::string bytes = ReadFile(file);
            for (std::size_t at = 0; at < bytes.size();) {
                uint32_t length = 0, sequence = 0;
                if (bytes.size() - at < 12)
                    return false;
                std::memcpy(&length, &bytes[at], 4);
                std::memcpy(&sequence, &bytes[at + 8], 4);
                if (length < 12 || bytes.size() - at < length)
                    return false;
                ++seen[sequence];
                at += length;
            }
        }
        return true;
    }

    std::size_t RecordedCount() const {
        std::map<uint32_t, int> seen;
        if (!Sequences(seen))
            return 0;
        std::size_t count = 0;
        for (const auto& s : seen)
            count += std::size_t(s.second);
        return count;
    }

    // Sends datagrams first .. first + count - 1 of size bytes.
    void Send(uint32_t first, uint32_t count, std::size_t size = 200) const {
        for (uint32_t s = first; s < first + count; ++s)
            ASSERT_TRUE(SendUdp(dataPort, DaxDatagram(s, size)));
    }

    std::string Note() const { return suite.Scratch() + "/DAXLOGGER.recording"; }

    int keptFd = -1;    // the data socket the service manager keeps, once KeepSockets made it
    int commandFd = -1; // the command socket it keeps
};

} // namespace resumetest
