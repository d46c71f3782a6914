/*
 * Tests the text helpers and the VTORM sentence code. Field splitting and int reading are checked
 * against std::stoi's messages, then thousands grouping, then ReadSentence, which turns each
 * datagram into one signal or one warning trace and marks commands with drop counts. Start-field
 * parsing, exact sentence building and UDP sending to a loopback listener come last. Raw datagrams
 * are passed as bytes with a separate length, so embedded zero bytes reach the code under test.
 */
#include "ipc/Sentences.h"
#include "CollectingTarget.h"
#include "fsm/SignalNames.h"
#include "ipc/TextFields.h"
#include "tests/support/Udp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A byte view over the string's own buffer, valid only while s lives; it is used with s.size() so
// zero bytes inside are kept.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(TextFields, SplitsAndReadsNumbersLikeTheStreamAndStoi) {
    EXPECT_EQ(ipc::SplitFields(":3041", ':'), (std::vector<std::string>{"", "3041"}));
    // An inner pair of separators keeps an empty field, but a trailing separator adds none.
    EXPECT_EQ(ipc::SplitFields("a,,b,", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(ipc::SplitFields("3041", ':'), (std::vector<std::string>{"3041"}));
    EXPECT_TRUE(ipc::SplitFields("", ':').empty());

    // ReadInt32 skips leading blanks and a '+', stops at the first non-digit (" \t+42x" gives 42),
    // and fails with std::stoi's message when no digits follow or the value leaves int32 range; a
    // blank between sign and digits is invalid.
    const struct {
        const char* text;
        bool ok;
        int32_t value;
        const char* error;
    } cases[] = {
        {" \t+42x", true, 42, ""},
        {"-2147483648", true, INT32_MIN, ""},
        {"2147483647", true, INT32_MAX, ""},
        {"2147483648", false, 0, "stoi argument out of range"},
        {"-99999999999999999999", false, 0, "stoi argument out of range"},
        {"", false, 0, "invalid stoi argument"},
        {"- 5", false, 0, "invalid stoi argument"},
        {"abc", false, 0, "invalid stoi argument"},
    };
    for (const auto& c : cases) {
        int32_t value = 0;
        std::string error;
        EXPECT_EQ(ipc::ReadInt32(c.text, value, &error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(error, c.error) << c.text;
    }
    // Invalid text gives 0, but an out-of-range value is clamped rather than zeroed.
    EXPECT_EQ(ipc::ReadInt32OrZero("x"), 0);
    EXPECT_EQ(ipc::ReadInt32OrZero("99999999999"), INT32_MAX);
}

TEST(TextFields, GroupsThousandsUpToTheLargestCount) {
    EXPECT_EQ(ipc::GroupThousands(0), "0");
    EXPECT_EQ(ipc::GroupThousands(999), "999");
    EXPECT_EQ(ipc::GroupThousands(1000), "1,000");
    EXPECT_EQ(ipc::GroupThousands(1234567), "1,234,567");
    EXPECT_EQ(ipc::GroupThousands(18446744073709551615ull), "18,446,744,073,709,551,615");
}

TEST(ReadSentence, TurnsEachDatagramIntoOneSignalOrDropsItWithATrace) {
    const struct {
        std::string bytes;
        // Received signal ids are 50000 plus the sentence number: "$VTORM, 7" gives 50007 and
        // "$VTORM,-3" gives 49997.
        int32_t id; // 0: dropped
        const char* reason;
    } cases[] = {
        {"$VTORM,24,\n\r", sig::VTORM_24, ""},
        {"$VTORM,32\n\r", sig::VTORM_32, ""},
        {"$VTORM, 7", 50007, ""},
        {"$VTORM,180abc,x", sig::VTORM_180, ""},
        {"$VTORM,-3", 49997, ""},
        {"$VTORMX,5", 50005, ""},
        {"$VTORM,181\0,999,junk"s, sig::VTORM_181, ""},
        {"$VTORM,abc", 0, "invalid stoi argument"},
        {"$VTORM,99999999999", 0, "stoi argument out of range"},
        {"$VTORM,2147483000", 0, "sentence number 2147483000 is out of range"},
        {"$VTORM,-50001", 0, "sentence number -50001 is out of range"},
        {"$VTORM", 0, "it has no sentence number"},
        {"$VTORM,", 0, "it has no sentence number"},
        {"$VTORM,,24", 0, "invalid stoi argument"},
        {"$VTOR", 0, "it does not begin with \"$VTORM\""},
        {"\0$VTORM,24"s, 0, "it does not begin with \"$VTORM\""},
        {"GPGGA,123", 0, "it does not begin with \"$VTORM\""},
    };
    for (const auto& c : cases) {
        CCollectingTarget target;
        std::vector<std::string> traces;
        // The callback records every trace: exactly one is expected for a dropped datagram and
        // none for a delivered one.
        ReadSentence(target, Bytes(c.bytes), c.bytes.size(),
                     [&](const std::string& t) { traces.push_back(t); });
        const std::vector<SReceived> got = target.Received();
        if (c.id != 0) {
            ASSERT_EQ(got.size(), 1u) << c.bytes;
            EXPECT_EQ(got[0].id, c.id) << c.bytes;
            // The payload is the whole datagram, including bytes after a zero byte and after the
            // number.
            EXPECT_EQ(got[0].data, c.bytes) << "the whole datagram, zero byte and all";
            EXPECT_EQ(got[0].sender, &target);
            EXPECT_TRUE(got[0].external);
            EXPECT_TRUE(traces.empty()) << c.bytes;
        } else {
            EXPECT_TRUE(got.empty()) << c.bytes;
            ASSERT_EQ(traces.size(), 1u) << c.bytes;
            // The byte count in the warning is the full datagram length, not the length of the
            // text before any zero byte.
            EXPECT_EQ(traces[0], "\n\tWARNING: Command datagram of " +
                                     std::to_string(c.bytes.size()) +
                                     " bytes dropped: " + c.reason);
        }
    }
    // Without a trace callback a dropped datagram is still just dropped.
    CCollectingTarget target;
    // An empty TextCallback is accepted; the datagram has no number, so nothing is delivered.
    ReadSentence(target, Bytes("$VTORM"s), 6, TextCallback());
    EXPECT_TRUE(target.Received().empty());
}

// A command whose place among the data socket's drops is known only between two counts: a start
// counts the recording's drops from the earlier, anything else up to the later, so that no drop
// within a recording is missed.
TEST(ReadSentence, MarksAStartWithTheEarlierDropCountAndEveryOtherCommandWithTheLater) {
    // Both counts exceed 2^32, so the 32-bit mark can hold only part of them, and DropsAtMark must
    // rebuild the rest from a later running total.
    const SDropBracket drops{(uint64_t{1} << 33) + 5, (uint64_t{1} << 33) + 90};
    const struct {
        std::string bytes;
        const SDropBracket* drops;
        // Expected value of the received signal's count field.
        uint32_t mark; // m_count
    } cases[] = {
        {"$VTORM,180,x\n\r", &drops, CommandDropMark(drops.earliest)},
        {"$VTORM,181,\n\r", &drops, CommandDropMark(drops.latest)},
        {"$VTORM,24,\n\r", &drops, CommandDropMark(drops.latest)},
        {"$VTORM,6,\n\r", &drops, CommandDropMark(drops.latest)},
        {"$VTORM,180,x\n\r", nullptr, 0}, // not served in order: the count when handled
    };
    for (const auto& c : cases) {
        CCollectingTarget target;
        ReadSentence(target, Bytes(c.bytes), c.bytes.size(), TextCallback(), c.drops);
        const std::vector<SReceived> got = target.Received();
        ASSERT_EQ(got.size(), 1u) << c.bytes;
        EXPECT_EQ(got[0].count, c.mark) << c.bytes;
        // However far behind the job thread reads it, the mark gives back the count it names.
        if (c.drops) {
            // DropsForCommand picks the bracket's earliest count for a start (180) and its latest
            // for any other id, as the marks above expect.
            const uint64_t named = DropsForCommand(got[0].id, *c.drops);
            // Even with the running total 1,000,000 past the named count, the mark maps back to
            // exactly that count.
            EXPECT_EQ(DropsAtMark(got[0].count, named + 1000000), named) << c.bytes;
        }
    }
}

// After the sentence number come the directory, the pattern and the interval; an empty or missing
// field counts as absent, and any later field is ignored.
TEST(ReadStartFields, GivesTheFieldsThatAreThereAndLeavesTheRestToTheTokens) {
    const struct {
        std::string bytes;
        const char* dir; // nullptr: from the token
        const char* pattern;
        bool hasInterval;
        int32_t interval;
    } cases[] = {
        {"$VTORM,180,D:\\data,DAX_TOKY_.dax,15,3041\n\r", "D:\\data", "DAX_TOKY_.dax", true, 15},
        {"$VTORM,180,,,\n\r", nullptr, nullptr, false, 0},
        {"$VTORM,180\n\r", nullptr, nullptr, false, 0},
        {"$VTORM,180,D:\\data,,20\n\r", "D:\\data", nullptr, true, 20},
        {"$VTORM,180,,p.dax, 7min", nullptr, "p.dax", true, 7},
        {"$VTORM,180,d,p,abc\n\r", "d", "p", true, 0},
        // The terminator belongs to no field.
        {"$VTORM,180,D:\\data\n\r", "D:\\data", nullptr, false, 0},
        {"$VTORM,180,d,p.dax\n\r", "d", "p.dax", false, 0},
        // Only the text before a zero byte counts.
        {"$VTORM,180,d\0,p,15"s, "d", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        const SStartFields f = ReadStartFields(Bytes(c.bytes), c.bytes.size());
        EXPECT_EQ(f.hasDirectory, c.dir != nullptr) << c.bytes;
        EXPECT_EQ(f.directory, c.dir ? c.dir : "") << c.bytes;
        EXPECT_EQ(f.hasPattern, c.pattern != nullptr) << c.bytes;
        EXPECT_EQ(f.pattern, c.pattern ? c.pattern : "") << c.bytes;
        EXPECT_EQ(f.hasInterval, c.hasInterval) << c.bytes;
        EXPECT_EQ(f.interval, c.interval) << c.bytes;
    }
}

// The terminator is "\n" followed by "\r", and the sizes pin the exact byte count.
TEST(BuildSentence, MakesTheExactBytes) {
    EXPECT_EQ(BuildStatusSentence("OFF"), "$VTORM,183,OFF\n\r");
    EXPECT_EQ(BuildStatusSentence("OFF").size(), 16u);
    EXPECT_EQ(BuildStatusSentence("ON"), "$VTORM,183,ON\n\r");
    EXPECT_EQ(BuildStatusSentence("ON").size(), 15u);
    // The start sentence takes the directory, pattern, interval and port in that order.
    EXPECT_EQ(BuildStartSentence("C:\\ormdata\\common\\dax",
                                 "DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax", "30", "3041"),
              "$VTORM,180,C:\\ormdata\\common\\dax,DAX_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dax,"
              "30,3041\n\r");
    // What the logger builds, it reads back.
    const std::string start = BuildStartSentence("D:\\x", "p.dax", "15", "3041");
    const SStartFields f = ReadStartFields(Bytes(start), start.size());
    EXPECT_EQ(f.directory, "D:\\x");
    EXPECT_EQ(f.pattern, "p.dax");
    EXPECT_EQ(f.interval, 15);
}

// The listener on port 0 gets a free port from the system, and the sends below reuse it.
TEST(SendDatagram, SendsExactlyTheBytesToTheEndpoint) {
    testsupport::UdpListener listener(0);
    ASSERT_TRUE(listener.Ok());
    const std::string port = std::to_string(listener.Port());
    const std::string off = BuildStatusSentence("OFF");

    // A "host:port" endpoint with 0 as the explicit port.
    EXPECT_TRUE(SendDatagram(off, "127.0.0.1:" + port, 0));
    // Blanks around host and port are trimmed, and a zero byte in the payload goes out intact.
    EXPECT_TRUE(SendDatagram("a\0b"s, " 127.0.0.1 : " + port + " ", 0));
    // A bare host with the port given separately.
    EXPECT_TRUE(SendDatagram("explicit", "127.0.0.1", listener.Port()));
    SendSentence(BuildStatusSentence("ON"), "127.0.0.1:" + port);
    // Loopback delivers the four sends in the order they were made.
    for (const std::string& expected : {off, "a\0b"s, "explicit"s, BuildStatusSentence("ON")}) {
        std::string got;
        ASSERT_TRUE(listener.Receive(&got, std::chrono::seconds(10)));
        EXPECT_EQ(got, expected);
    }
}

TEST(SendDatagram, ReportsWhatCannotBeSentAsFalse) {
    const uint16_t nobody = testsupport::FreeUdpPort();
    // Nobody listening is not the sender's concern.
    EXPECT_TRUE(SendDatagram("x", "127.0.0.1:" + std::to_string(nobody), 0));
    // A host name ("localhost") is not resolved. An empty, missing or non-numeric port fails, and
    // so does a bare host when the explicit port is 0.
    for (const char* endpoint :
         {"localhost:4002", "127.0.0.1:", "127.0.0.1:abc", "", ":4002", "127.0.0.1"})
        EXPECT_FALSE(SendDatagram("x", endpoint, 0)) << endpoint;
    // 70000 bytes is more than one UDP datagram can carry.
    EXPECT_FALSE(SendDatagram(std::string(70000, 'x'), "127.0.0.1", nobody)) << "too long";
}

} // namespace
