// The benchmark's check of recorded files must count exactly as the operator tool's verifier
// does; its figures stand on that.

#include "bench/StreamCheck.h"
#include "bench/DatagramBytes.h"
#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one datagram of the operator tool's feed format that carries the given sequence number
// and is filled out to size bytes.
std::string Datagram(uint32_t sequence, std::size_t size) {
    std::string d;
    feed::MakeDatagram(sequence, size, d);
    return d;
}

// One stream and what the check must find in it. The numbers are written in the given order, at
// most one datagram is damaged, and the last one may be cut short. The five counts are what
// CheckStream must report. For example, "OneDamaged" expects one missing and one corrupt: the
// damaged datagram counts as corrupt, and its number is then absent.
struct SCase {
    const char* name;
    std::vector<uint32_t> order; // numbers written, in this order
    int damageAt;                // index of a datagram with one byte changed, -1 for none
    bool cutLast;                // the last datagram is written without its last byte
    uint64_t missing, repeated, outOfOrder, corrupt, foreign;
};

class StreamCheckTest : public ::testing::TestWithParam<SCase> {
  protected:
    // Each case gets its own temporary directory, and the stream file lives inside it; TearDown
    // removes the file first and then the directory, found by cutting the path at its last '/'.
    void SetUp() override {
        char dir[] = "/tmp/daxbench-check.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_path = std::string(dir) + "/stream.dax";
    }
    void TearDown() override {
        std::remove(m_path.c_str());
        ::rmdir(m_path.substr(0, m_path.rfind('/')).c_str());
    }
    std::string m_path;
};

TEST_P(StreamCheckTest, CountsAsTheOperatorToolDoes) {
    const SCase& c = GetParam();
    const std::size_t size = 1400;
    const uint64_t sent = 10;
    std::string content;
    // Each datagram is 1400 bytes. The damaged one has byte 700 flipped with 0x5a, and a cut last
    // one loses a byte, so "LastCut" writes 10 × 1400 − 1 = 13999 bytes.
    for (std::size_t i = 0; i < c.order.size(); ++i) {
        std::string d = Datagram(c.order[i], size);
        if (static_cast<int>(i) == c.damageAt)
            d[700] ^= 0x5a;
        if (c.cutLast && i + 1 == c.order.size())
            d.pop_back();
        content += d;
    }
    std::ofstream(m_path, std::ios::binary) << content;

    // Ten datagrams are sent, numbered 0 to 9; missing and foreign are judged against that count.
    const bench::SStreamReport r = bench::CheckStream(m_path, sent);
    EXPECT_TRUE(r.readable);
    EXPECT_EQ(r.bytes, content.size());
    EXPECT_EQ(r.missing, c.missing);
    EXPECT_EQ(r.repeated, c.repeated);
    EXPECT_EQ(r.outOfOrder, c.outOfOrder);
    EXPECT_EQ(r.corrupt, c.corrupt);
    EXPECT_EQ(r.foreign, c.foreign);
    // Clean() must be true exactly when all five counts are zero.
    EXPECT_EQ(r.Clean(), c.missing + c.repeated + c.outOfOrder + c.corrupt + c.foreign == 0);

    // The cross-check with the tool's verifier runs only without foreign numbers. It compares the
    // datagram count and four of the counts, but not foreign.
    if (c.foreign == 0) {
        feed::CVerifier tool(sent);
        tool.AddFile(content);
        const feed::SVerifyReport t = tool.Report();
        EXPECT_EQ(r.datagrams, t.datagrams);
        EXPECT_EQ(r.missing, t.missing);
        EXPECT_EQ(r.repeated, t.repeated);
        EXPECT_EQ(r.outOfOrder, t.outOfOrder);
        EXPECT_EQ(r.corrupt, t.corrupt);
    }
}

// "ForeignNumber" appends one number far outside the ten sent, so only foreign should rise.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamCheckTest,
    ::testing::Values(SCase{"Intact", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, false, 0, 0, 0, 0, 0},
                      SCase{"OneMissing", {0, 1, 2, 4, 5, 6, 7, 8, 9}, -1, false, 1, 0, 0, 0, 0},
                      SCase{
                          "OneTwice", {0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9}, -1, false, 0, 1, 0, 0, 0},
                      SCase{"TwoSwapped", {0, 1, 3, 2, 4, 5, 6, 7, 8, 9}, -1, false, 0, 0, 1, 0, 0},
                      SCase{"OneDamaged", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, false, 1, 0, 0, 1, 0},
                      SCase{"LastCut", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, true, 1, 0, 0, 1, 0},
                      SCase{"ForeignNumber",
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x80000001u},
                            -1,
                            false,
                            0,
                            0,
                            0,
                            0,
                            1}),
    [](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

// When the bytes differ, SameAsFeedFormat puts the reason in why, and the failure prints it.
TEST(DatagramBytes, AreTheOperatorToolsFeed) {
    std::string why;
    EXPECT_TRUE(bench::SameAsFeedFormat(why)) << why;
}

} // namespace
