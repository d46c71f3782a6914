#include "ipc/RingResume.h"

#include "tests/platform/TempRoot.h"
#include "tests/support/MemoryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string Datagram(int n, std::size_t length) {
    std::string d(length, char('a' + n));
    d[0] = char(n);
    return d;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint64_t InodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

} // namespace

// The write a killed process had under way, against what its file holds: whatever reached the
// file is never written again, a datagram torn by the kill is cut off and written again whole,
// and a file that cannot tell (gone, replaced, changed) has everything written again, with a
// warning that names it.
TEST(RingResume, WhatReachedTheFileIsPassedAndATornDatagramIsCutAndWrittenAgain) {
    MemoryDirectory memory;
    if (memory.Path().empty())
        GTEST_SKIP() << "no memory file system at /dev/shm";
    TempRoot disk;
    const std::string file = disk.Path() + "/DAX_1.dax";
    const std::string before(1000, 'P');
    const std::vector<std::string> datagrams = {Datagram(0, 1400), Datagram(1, 9000),
                                                Datagram(2, 60000), Datagram(3, 64),
                                                Datagram(4, 1400)};
    // The first four were being written in one write when the process died.
    const std::string write = datagrams[0] + datagrams[1] + datagrams[2] + datagrams[3];

    struct SCase {
        std::string what;
        std::function<void()> file; // what the kill left in the file
        uint64_t written;           // records found written
        bool cut;
        std::string warning; // a part of it, empty: none
    };
    const std::vector<SCase> cases = {
        {"nothing got there", [&] { WriteAll(file, before); }, 0, false, ""},
        {"all of it got there", [&] { WriteAll(file, before + write); }, 4, false, ""},
        {"two and part of the third",
         [&] { WriteAll(file, before + write.substr(0, 1400 + 9000 + 4096)); }, 2, true, ""},
        {"part of the first", [&] { WriteAll(file, before + write.substr(0, 700)); }, 0, true, ""},
        {"the file is gone", [&] { ::unlink(file.c_str()); }, 0, false, "written again"},
        {"another file under its name",
         [&] {
             WriteAll(file + ".new", before + write); // made while the old one is there
             ::rename((file + ".new").c_str(), file.c_str());
         },
         0, false, "another file now"},
        {"other bytes", [&] { WriteAll(file, before + std::string(3000, 'x')); }, 0, false,
         "other bytes"},
        {"cut shorter", [&] { WriteAll(file, before.substr(0, 500)); }, 0, false, "shorter"},
    };
    for (const SCase& c : cases) {
        const std::string name = "RESUME";
        ::unlink((memory.Path() + "/" + name + ".ring").c_str());
        WriteAll(file, before);
        const uint64_t inode = InodeOf(file);
        {
            // The last process: five datagrams published, the first four being written.
            auto ring = CDatagramRing::Open(name, 2 * kMiB, nullptr);
            ring->Join(0, true, true);
            for (const std::string& d : datagrams)
                ring->Append(ring::kDatagram, reinterpret_cast<const unsigned char*>(d.data()),
                             uint32_t(d.size()), 0);
            ring->Publish();
            CDatagramRing::SRecord r, last;
            ring->Read(0, r);
            for (int i = 0; i < 3; ++i)
                ring->Read(0, last);
            ring->WritingTo(1, inode, 0, file);
            ring->Writing(r.position, last.end, before.size());
        }
        c.file();
        const uint64_t length = c.what == "the file is gone" ? 0 : ReadAll(file).size();

        auto ring = CDatagramRing::Open(name, 2 * kMiB, nullptr);
        ASSERT_TRUE(ring->Left().writing) << c.what;
        const SRingResume resume = SettleLastWrite(*ring);
        EXPECT_EQ(resume.written, c.written) << c.what;
        EXPECT_EQ(resume.again, 4 - c.written) << c.what;
        EXPECT_EQ(resume.cut, c.cut) << c.what;
        if (c.warning.empty())
            EXPECT_EQ(resume.warning, "") << c.what;
        else
            EXPECT_NE(resume.warning.find(c.warning), std::string::npos)
                << c.what << ": " << resume.warning;
        if (c.cut) {
            std::string expected = before;
            for (uint64_t i = 0; i < c.written; ++i)
                expected += datagrams[i];
            EXPECT_EQ(ReadAll(file), expected) << c.what;
            EXPECT_EQ(resume.cutTo, expected.size()) << c.what;
        } else if (c.what != "the file is gone") {
            EXPECT_EQ(ReadAll(file).size(), length) << c.what << ": left as it was";
        }
        // The writer takes up from the first datagram not in the file, through the fifth.
        ring->Join(0, true, true);
        CDatagramRing::SRecord r;
        for (std::size_t i = c.written; i < datagrams.size(); ++i) {
            ASSERT_TRUE(ring->Read(0, r)) << c.what << " datagram " << i;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes), r.length), datagrams[i])
                << c.what;
        }
        EXPECT_FALSE(ring->Read(0, r)) << c.what;
    }
}

// The handled position across a kill: the records the last process handled but still held (for
// its removal check and its hash, so its writer's place trails) are never handed on again, the
// write under way is the one at the handled position, and a handled position the ring cannot
// hold is not trusted.
TEST(RingResume, TheNextProcessGoesOnFromTheHandledPositionNotTheWritersPlace) {
    MemoryDirectory memory;
    if (memory.Path().empty())
        GTEST_SKIP() << "no memory file system at /dev/shm";
    const std::string name = "HANDLED";
    const std::string path = memory.Path() + "/" + name + ".ring";
    struct SCase {
        const char* what;
        uint64_t passed;  // records the writer's place passed (of six)
        uint64_t handled; // records handled
        int writing;      // the record whose write was under way, -1: none
        bool trusted;     // the next process takes the ring
    };
    const std::vector<SCase> cases = {
        {"handled and passed alike", 2, 2, -1, true},
        {"four handled, two of them still held", 2, 4, -1, true},
        {"a write under way at the handled position", 1, 3, 3, true},
        {"a write before the handled position is over", 1, 3, 1, true},
        {"nothing handled, nothing passed", 0, 0, 0, true},
    };
    for (const SCase& c : cases) {
        ::unlink(path.c_str());
        std::vector<uint64_t> starts; // the six records' positions, and the end
        {
            auto ring = CDatagramRing::Open(name, 2 * kMiB, nullptr);
            ring->Join(0, true, true);
            for (int i = 0; i < 6; ++i) {
                const std::string d = Datagram(i, 100 + 50 * i);
                ring->Append(ring::kDatagram, reinterpret_cast<const unsigned char*>(d.data()),
                             uint32_t(d.size()), 0);
            }
            ring->Publish();
            CDatagramRing::SRecord r;
            while (ring->Read(0, r))
                starts.push_back(r.position);
            starts.push_back(r.position);
            ring->Handled(starts[c.handled]);
            ring->Pass(0, starts[c.passed]);
            if (c.writing >= 0) {
                ring->WritingTo(1, 12345, 0, "/nonexistent/file.dax");
                ring->Writing(starts[c.writing], starts[c.writing + 1], 0);
            }
        }
        auto ring = CDatagramRing::Open(name, 2 * kMiB, nullptr);
        ASSERT_TRUE(ring->Lasting()) << c.what;
        const CDatagramRing::SLeft& left = ring->Left();
        EXPECT_EQ(left.records, 6 - c.handled) << c.what;
        EXPECT_EQ(left.handled, starts[c.handled]) << c.what;
        EXPECT_EQ(left.writing, c.writing >= 0 && uint64_t(c.writing) == c.handled) << c.what;
        ring->Join(0, true, true);
        CDatagramRing::SRecord r;
        for (uint64_t i = c.handled; i < 6; ++i) {
            ASSERT_TRUE(ring->Read(0, r)) << c.what;
            EXPECT_EQ(r.bytes[0], char(i)) << c.what;
        }
        EXPECT_FALSE(ring->Read(0, r)) << c.what;
    }
}

TEST(RingResume, AHandledPositionOutsideTheRingIsNotTrusted) {
    MemoryDirectory memory;
    if (memory.Path().empty())
        GTEST_SKIP() << "no memory file system at /dev/shm";
    const std::string name = "HANDLEDBAD";
    const std::string path = memory.Path() + "/" + name + ".ring";
    struct SCase {
        const char* what;
        std::function<uint64_t(const std::vector<uint64_t>&)> handled;
    };
    const std::vector<SCase> cases = {
        {"behind the writer's place", [](const std::vector<uint64_t>& s) { return s[0]; }},
        {"past the head", [](const std::vector<uint64_t>& s) { return s.back() + 8; }},
        {"inside a record", [](const std::vector<uint64_t>& s) { return s[2] + 16; }},
        {"not aligned", [](const std::vector<uint64_t>& s) { return s[2] + 3; }},
    };
    for (const SCase& c : cases) {
        ::unlink(path.c_str());
        ::unlink((path + ".bad").c_str());
        {
            auto ring = CDatagramRing::Open(name, 2 * kMiB, nullptr);
            ring->Join(0, true, true);
            std::vector<uint64_t> starts;
            for (int i = 0; i < 4; ++i) {
                const std::string d = Datagram(i, 200);
                ring->Append(ring::kDatagram, reinterpret_cast<const unsigned char*>(d.data()),
                             uint32_t(d.size()), 0);
            }
            ring->Publish();
            CDatagramRing::SRecord r;
            while (ring->Read(0, r))
                starts.push_back(r.position);
            starts.push_back(r.position);
            ring->Pass(0, starts[1]);
            ring->Handled(c.handled(starts));
        }
        std::string told;
        auto ring =
            CDatagramRing::Open(name, 2 * kMiB, [&told](const std::string& line) { told += line; });
        EXPECT_EQ(ring->Left().records, 0u) << c.what;
        EXPECT_NE(told.find("not trusted"), std::string::npos) << c.what << ": " << told;
    }
}
