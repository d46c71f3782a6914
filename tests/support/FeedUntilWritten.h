// Feeding a running logger in the feed format and waiting for the file to hold what was sent.
#pragma once

#include "LoggerProcess.h"
#include "SuiteRoot.h"
#include "Udp.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// Sends count datagrams of 40 to 339 bytes numbered from sequence on (which moves past them) and
// waits until file has grown by all of them; a failure names the file and the logger's stderr.
inline ::testing::AssertionResult FeedUntilWritten(uint16_t port, const std::string& file,
                                                   int count, uint32_t& sequence,
                                                   const LoggerProcess* logger = nullptr) {
    const std::size_t before = ReadFile(file).size();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i, ++sequence) {
        std::string d;
        feed::MakeDatagram(sequence, 40 + sequence % 300, d);
        bytes += d.size();
        if (!SendUdp(port, d))
            return ::testing::AssertionFailure() << "cannot send datagram " << sequence;
    }
    if (WaitUntil([&] { return ReadFile(file).size() == before + bytes; },
                  std::chrono::seconds(10)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file << " holds " << ReadFile(file).size() - before
                                         << " of " << bytes << " bytes sent\n"
                                         << (logger ? logger->Stderr() : "");
}

} // namespace testsupport
