// A recording is checked piece by piece (any size in bounded memory); the pieces must not change
// a single figure, wherever they cut a datagram or a damaged stretch.

#include "tools/FeedFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Datagram(uint32_t sequence, std::size_t size) {
    std::string d;
    feed::MakeDatagram(sequence, size, d);
    return d;
}

// Two files: large and small datagrams, a gap, a repeat, one out of order, a damaged byte, a
// run of foreign bytes, and a datagram cut short at the end of the first file.
std::vector<std::string> Recording() {
    std::string first, second;
    for (uint32_t s = 0; s < 40; ++s)
        if (s != 7)
            first += Datagram(s, s % 3 == 0 ? feed::kMaxSize : 100 + s);
    first += Datagram(12, 500); // repeat
    std::string damaged = Datagram(40, 70000);
    damaged[300] ^= 1;
    first += damaged;
    first += Datagram(41, 2000).substr(0, 1000); // cut short
    second += std::string(5000, 'x');
    second += Datagram(7, 64); // late
    for (uint32_t s = 42; s < 60; ++s)
        second += Datagram(s, feed::kMaxSize - s);
    return {first, second};
}

bool Same(const feed::SVerifyReport& a, const feed::SVerifyReport& b) {
    return a.datagrams == b.datagrams && a.bytes == b.bytes && a.corrupt == b.corrupt &&
           a.missing == b.missing && a.repeated == b.repeated && a.outOfOrder == b.outOfOrder &&
           a.first == b.first && a.last == b.last;
}

TEST(VerifierTest, PiecesOfAnySizeCountAsWholeFiles) {
    const std::vector<std::string> files = Recording();
    feed::CVerifier whole(60);
    for (const std::string& f : files)
        whole.AddFile(f);
    const feed::SVerifyReport expected = whole.Report();
    ASSERT_GT(expected.datagrams, 50u);
    ASSERT_EQ(expected.repeated, 1u);
    ASSERT_EQ(expected.outOfOrder, 1u);
    ASSERT_EQ(expected.missing, 2u); // 40 damaged, 41 cut
    ASSERT_EQ(expected.corrupt, 2u); // damaged then cut (one stretch), the foreign bytes

    for (std::size_t piece : {std::size_t(1), std::size_t(11), std::size_t(4096),
                              feed::kMaxSize - 1, feed::kMaxSize + 3, std::size_t(1) << 20}) {
        feed::CVerifier pieces(60);
        for (const std::string& f : files) {
            for (std::size_t at = 0; at < f.size(); at += piece)
                pieces.AddChunk(f.data() + at, std::min(piece, f.size() - at));
            pieces.EndFile();
        }
        const feed::SVerifyReport got = pieces.Report();
        EXPECT_TRUE(Same(got, expected))
            << "pieces of " << piece << ": datagrams " << got.datagrams << " corrupt "
            << got.corrupt << " missing " << got.missing << " repeated " << got.repeated;
    }
}

// Every bit of the header is checked: a changed byte of the number (8-11) or of its check (12-15)
// is damage, never an intact datagram with another number.
TEST(VerifierTest, AChangedNumberIsDamageNotAnotherDatagram) {
    struct SCase {
        std::size_t at; // the byte changed in datagram 500
        uint8_t value;  // its new value
    };
    const SCase cases[] = {{8, 0x00},  {9, 0xff},  {10, 0x01}, {11, 0x10},
                           {11, 0xff}, {12, 0x00}, {15, 0x80}};
    for (const SCase& c : cases) {
        std::string file;
        for (uint32_t s = 0; s < 1000; ++s) {
            std::string d = Datagram(s, 1400);
            if (s == 500)
                d[c.at] = static_cast<char>(c.value);
            file += d;
        }
        feed::CVerifier verifier;
        verifier.AddFile(file);
        const feed::SVerifyReport r = verifier.Report();
        SCOPED_TRACE("byte " + std::to_string(c.at));
        EXPECT_EQ(r.datagrams, 999u);
        EXPECT_EQ(r.corrupt, 1u);
        EXPECT_EQ(r.missing, 1u);
        EXPECT_EQ(r.outOfOrder, 0u);
        EXPECT_EQ(r.repeated, 0u);
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(r.last, 999u);
    }
    // The smallest datagram carries the whole check.
    std::string smallest = Datagram(0x7fffffff, feed::kMinSize);
    ASSERT_EQ(smallest.size(), 16u);
    smallest[11] = 0x10;
    feed::CVerifier verifier;
    verifier.AddFile(smallest);
    EXPECT_EQ(verifier.Report().datagrams, 0u);
    EXPECT_EQ(verifier.Report().corrupt, 1u);
}

// Numbers far apart cost nothing: the figures come from the numbers seen, whatever their size.
TEST(VerifierTest, NumbersAcrossTheWholeRangeAreCountedExactly) {
    std::string file;
    for (uint32_t s : {0xffffffffu, 0u, 0x80000000u, 5u, 6u, 4u, 5u})
        file += Datagram(s, feed::kMinSize);
    feed::CVerifier verifier;
    verifier.AddFile(file);
    const feed::SVerifyReport r = verifier.Report();
    EXPECT_EQ(r.datagrams, 7u);
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.last, 0xffffffffu);
    EXPECT_EQ(r.missing, (uint64_t(1) << 32) - 6);
    EXPECT_EQ(r.outOfOrder, 5u); // everything after the first, 5 once
    EXPECT_EQ(r.repeated, 1u);

    feed::CVerifier expected(8);
    expected.AddFile(file);
    EXPECT_EQ(expected.Report().missing, 4u); // 1, 2, 3 and 7; the rest lie beyond
}

// A recording without any datagram is not a success.
TEST(VerifierTest, NoDatagramAtAllIsNotClean) {
    struct SCase {
        uint64_t expected;
        std::string content;
        bool clean;
        uint64_t missing;
    };
    const SCase cases[] = {
        {0, "", false, 0},
        {0, std::string(100, 'x'), false, 0},
        {3, "", false, 3},
        {0, Datagram(7, 100), true, 0},
    };
    for (const SCase& c : cases) {
        feed::CVerifier verifier(c.expected);
        verifier.AddFile(c.content);
        const feed::SVerifyReport r = verifier.Report();
        EXPECT_EQ(r.Clean(), c.clean) << c.content.size() << " bytes";
        EXPECT_EQ(r.empty, r.datagrams == 0);
        EXPECT_EQ(r.missing, c.missing);
    }
}

} // namespace
