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

} // namespace
