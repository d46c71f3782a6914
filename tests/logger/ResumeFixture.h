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

class ResumeProcessTest : public LoggerTest {
  protected:
    void SetUp() override {
        LoggerTest::SetUp();
        fs::create_directories(logDir);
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
};

} // namespace resumetest
