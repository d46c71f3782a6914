// SHA-256 and the checksum file beside a log file, checked with the tool everyone has.
#include "platform/ChecksumSidecar.h"
#include "platform/Sha256.h"

#include "TempRoot.h"
#include "tests/support/ShaCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

// Returns the file's bytes unchanged, read as binary.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The temporary stream creates or truncates the file and closes it at the end of the statement.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using testsupport::ShaCheck;

// Sorted, so the comparisons do not depend on the order the directory lists its entries in.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Sha256, KnownDigestsWholeAndInPiecesAndAgainAfterReset) {
    const std::string abc = "abc";
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    platform::Sha256 sha;
    ASSERT_TRUE(sha.Ok());
    // Ok holds, yet with no Reset yet there is nothing to finish, and the digest is empty.
    EXPECT_EQ(sha.FinishHex(), "") << "no digest before Reset";
    ASSERT_TRUE(sha.Reset());
    // Reset with no Update gives the digest of zero bytes.
    EXPECT_EQ(sha.FinishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_TRUE(sha.Reset());
    sha.Update(abc.data(), abc.size());
    EXPECT_EQ(sha.FinishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // After FinishHex, Update refuses input until the next Reset.
    EXPECT_FALSE(sha.Update(abc.data(), abc.size())) << "finished: nothing more is added";
    ASSERT_TRUE(sha.Reset());
    // Feeds 56 bytes in 5-byte pieces: 11 pieces of 5, then one of 1, which must give the same
    // digest as one piece.
    for (std::size_t i = 0; i < two.size(); i += 5)
        sha.Update(two.data() + i, std::min<std::size_t>(5, two.size() - i));
    EXPECT_EQ(sha.FinishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Names as sha256sum writes them: "\", newline and carriage return escaped, the line marked.
TEST(SidecarLine, EscapesAsSha256sumAndReadsBackWhatItWrites) {
    TempRoot root;
    const std::string hash(64, 'a');
    // Plain names give "digest, two blanks, name". A name with "\", newline or carriage return
    // gets a leading "\" on the line and those characters escaped.
    const struct {
        std::string name;
        std::string line;
    } cases[] = {
        {"DAX20240517_154510.dax", hash + "  DAX20240517_154510.dax\n"},
        {"two  blanks %s.dax", hash + "  two  blanks %s.dax\n"},
        {"back\\slash.dax", "\\" + hash + "  back\\\\slash.dax\n"},
        {"new\nline\r.dax", "\\" + hash + "  new\\nline\\r.dax\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::SidecarLine(hash, c.name), c.line);
        std::string digest, name;
        ASSERT_TRUE(platform::ParseSidecarLine(c.line, digest, name));
        EXPECT_EQ(digest, hash);
        EXPECT_EQ(name, c.name);
        // sha256sum agrees with the escaped form.
        const std::string path = root.Path() + "/" + c.name;
        // The file holds its own name, so the digest computed in memory must match what the
        // checking tool computes from the file.
        Write(path, c.name);
        platform::Sha256 sha;
        sha.Reset();
        sha.Update(c.name.data(), c.name.size());
        ASSERT_EQ(platform::WriteSidecar(path, sha.FinishHex()), 0);
        EXPECT_EQ(ShaCheck(root.Path(), "*.sha256"), 0) << Read(path + ".sha256");
    }
    std::string digest, name;
    // Upper-case hex and a single blank followed by "*" are accepted; the digest comes back in
    // lower case.
    EXPECT_TRUE(platform::ParseSidecarLine(std::string(64, 'F') + " *bin.dax", digest, name));
    EXPECT_EQ(digest, std::string(64, 'f'));
    // Rejected: empty, a single blank with no "*", 63 digits, a non-hex digit, an empty name, two
    // lines, and an escape other than the three known ones.
    const std::vector<std::string> bad = {std::string(),
                                          hash + " one-blank.dax\n",
                                          hash.substr(1) + "  short.dax\n",
                                          std::string(63, 'a') + "g  nothex.dax\n",
                                          hash + "  \n",
                                          hash + "  a\n" + hash + "  b\n",
                                          "\\" + hash + "  bad\\escape.dax\n"};
    for (const std::string& line : bad)
        EXPECT_FALSE(platform::ParseSidecarLine(line, digest, name)) << line;
}

TEST(SidecarWrite, ADirectoryInTheWayFailsWithItsReasonAndLeavesNoTemporary) {
    TempRoot root;
    const std::string path = root.Path() + "/f.dax";
    Write(path, "x");
    // A directory takes the checksum file's name.
    ASSERT_EQ(::mkdir((path + ".sha256").c_str(), 0755), 0);
    // The result is the errno value of the failure.
    EXPECT_EQ(platform::WriteSidecar(path, std::string(64, '0')), EISDIR);
    // Only the data file and the directory remain: no temporary file is left behind.
    EXPECT_EQ(Entries(root.Path()), (std::vector<std::string>{"f.dax", "f.dax.sha256"}));
}

// A file moved aside keeps a checksum that names it; nothing is overwritten or left to describe
// the next file under the old name.
TEST(SidecarMove, RewritesTheChecksumForTheNewNameNeverOverAnotherOne) {
    TempRoot root;
    const std::string dir = root.Path();
    // Writes the data file and a checksum file holding the digest of its text.
    auto make = [&](const std::string& name, const std::string& text) {
        platform::Sha256 sha;
        sha.Reset();
        sha.Update(text.data(), text.size());
        Write(dir + "/" + name, text);
        ASSERT_EQ(platform::WriteSidecar(dir + "/" + name, sha.FinishHex()), 0);
    };
    make("f.dax", "first");
    // The data file is renamed first; MoveSidecar then moves its checksum file and rewrites the
    // name inside it.
    ASSERT_EQ(std::rename((dir + "/f.dax").c_str(), (dir + "/f_1.dax").c_str()), 0);
    EXPECT_EQ(platform::MoveSidecar(dir + "/f.dax", dir + "/f_1.dax"), 0);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"f_1.dax", "f_1.dax.sha256"}));
    EXPECT_EQ(ShaCheck(dir, "f_1.dax.sha256"), 0) << Read(dir + "/f_1.dax.sha256");

    // f.dax's checksum file is already gone, so there is nothing to move.
    EXPECT_EQ(platform::MoveSidecar(dir + "/f.dax", dir + "/f_2.dax"), ENOENT);

    // The new name's checksum file is taken: kept as it is; the old one goes all the same.
    make("g.dax", "second");
    const std::string taken = Read(dir + "/f_1.dax.sha256");
    ASSERT_EQ(std::rename((dir + "/g.dax").c_str(), (dir + "/g_1.dax").c_str()), 0);
    // Puts f_1's checksum file under g_1's checksum name, so the target is taken.
    ASSERT_EQ(std::rename((dir + "/f_1.dax.sha256").c_str(), (dir + "/g_1.dax.sha256").c_str()), 0);
    // The taken target stays byte for byte as it was, and the old g.dax.sha256 is removed anyway.
    EXPECT_EQ(platform::MoveSidecar(dir + "/g.dax", dir + "/g_1.dax"), EEXIST);
    EXPECT_EQ(Read(dir + "/g_1.dax.sha256"), taken);
    EXPECT_FALSE(std::filesystem::exists(dir + "/g.dax.sha256"));

    // A checksum file that names some other file is not ours to move.
    Write(dir + "/h.dax.sha256", std::string(64, '0') + "  other.dax\n");
    // A checksum file that names another file gives EINVAL and is left where it is.
    EXPECT_EQ(platform::MoveSidecar(dir + "/h.dax", dir + "/h_1.dax"), EINVAL);
    EXPECT_TRUE(std::filesystem::exists(dir + "/h.dax.sha256"));
}

} // namespace
