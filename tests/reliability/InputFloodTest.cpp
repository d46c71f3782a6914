// Malformed command sentences and foreign datagrams flooding in beside a feed.

#include "../support/Feeder.h"
#include "ReliabilityFixture.h"

#include "../support/Udp.h"

#include <chrono>
#include <random>
#include <regex>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace reliability {
namespace {

using InputFloodTest = ReliabilityTest;

// Command datagrams that must change nothing: unreadable, out of range, unknown or ignored
// numbers. None of them reads as 6, 24, 180 or 181.
std::vector<std::string> MalformedCommands() {
    std::vector<std::string> v = {
        "",
        "$",
        "$VTORM",
        "$VTORM,",
        "$VTORM,\n\r",
        "$VTORM,,24\n\r",
        "$VTORM,abc\n\r",
        "$VTORM,-50000\n\r",
        "$VTORM,-2147483648\n\r",
        "$VTORM,2147483647\n\r",
        "$VTORM,99999999999999999999\n\r",
        "$VTORM,9999,x,y\n\r",
        "$VTORM,15\n\r",
        "$VTORM,0\n\r",
        "$VTORM,183,ON\n\r",
        "VTORM,24\n\r",
        "$vtorm,24\n\r",
        " $VTORM,24\n\r",
        std::string("\0$VTORM,24\n\r", 12),
        std::string("$VTO\0RM,24\n\r", 12),
        "$VTORM\n\r24",
        std::string(1400, ','),
        "$VTORM," + std::string(60000, '9'),
        "$VTORM,-" + std::string(60000, '1'),
    };
    // Random bytes that do not begin with "$".
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        std::string s(1 + random() % 2000, '\0');
        for (auto& c : s)
            c = static_cast<char>(random());
        if (s[0] == '$')
            s[0] = '#';
        v.push_back(s);
    }
    return v;
}

// Data-port datagrams that are not "#DAX" datagrams.
std::vector<std::string> ForeignDatagrams() {
    std::vector<std::string> v = {"",
                                  "#DAX",
                                  "1234#DA",
                                  "1234#DAY....",
                                  "1234#dax....",
                                  "#DAX#DA",
                                  "1234 DAX1234",
                                  std::string(65507, '#')};
    std::string nearly = DaxDatagram(1, 200);
    nearly[7] = 'Y';
    v.push_back(nearly);
    std::mt19937 random(11);
    for (int i = 0; i < 40; ++i) {
        std::string s(random() % 1500, '\0');
        for (auto& c : s)
            c = static_cast<char>(random());
        if (s.size() >= 8 && s.compare(4, 4, "#DAX") == 0)
            s[4] = '?';
        v.push_back(s);
    }
    return v;
}

TEST_F(InputFloodTest, EveryGoodDatagramIsLoggedThroughAFloodOfBadInput) {
    auto p = Start();
    StartLogging(logDir, "flood.dax");
    const uint32_t total = 20000;
    Feeder feeder(dataPort, 2000, total);
    const auto commands = MalformedCommands();
    const auto foreign = ForeignDatagrams();
    std::size_t sentCommands = 0;
    const auto floodStart = std::chrono::steady_clock::now();
    for (int round = 0; feeder.Sent() < total; ++round) {
        for (const auto& c : commands)
            sentCommands += SendUdp(kCommandPort, c) ? 1 : 0;
        for (const auto& d : foreign)
            SendUdp(dataPort, d);
        std::this_thread::sleep_for(40ms);
    }
    ASSERT_EQ(feeder.Join(), total);
    const auto floodSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::steady_clock::now() - floodStart)
                                  .count();
    ASSERT_TRUE(WaitUntil([&] { return VerifyDir(logDir).datagrams >= total; }, 60s))
        << p->Stderr().substr(0, 20000);
    // Still answering: it stops, and ends when told.
    Command("$VTORM,181,\n\r");
    // The warnings of the flood may still be on their way to the trace.
    ASSERT_TRUE(p->WaitForStderr("Closed datagram log file", 90s))
        << ReadFile("/proc/net/udp") << p->Stderr().substr(p->Stderr().size() - 3000);
    Quit(*p);

    auto r = VerifyDir(logDir, total);
    EXPECT_TRUE(r.Clean()) << "missing " << r.missing << ", damaged " << r.corrupt;
    EXPECT_EQ(ListFiles(logDir), std::vector<std::string>{"flood.dax"});
    EXPECT_GT(sentCommands, 1000u);
    // The flood does not fill the trace: one line at once, then one line with the count per
    // one-second input check, until logging stops and with it the checks.
    const std::string trace = p->Stderr();
    const std::size_t lines = Count(trace, "WARNING: Command datagram of");
    EXPECT_LE(lines, static_cast<std::size_t>(floodSeconds) + 10) << floodSeconds << " s";
    std::size_t accounted = lines;
    static const std::regex kHeld(R"(\((\d+) more like this since the last line\))");
    for (std::sregex_iterator it(trace.begin(), trace.end(), kHeld), end; it != end; ++it)
        accounted += std::stoul((*it)[1]);
    EXPECT_GT(accounted, 1000u) << "every malformed command is counted";
    EXPECT_EQ(RunLosses(p->Stderr()), (std::vector<long long>{0, 0, 0}));
}

} // namespace
} // namespace reliability
