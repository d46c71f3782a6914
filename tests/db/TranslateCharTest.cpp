// National-character codes of language-3 texts and the UTF-8 conversion of the others.
#include "db/TranslateChar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A translate.bin of the given bytes in a file of its own.
std::string TableFile(const std::string& bytes) {
    char path[] = "/tmp/dax-translate.XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

// The 14 Latin-1 replacement bytes followed by padding to the file's 100 bytes.
std::string FullTable() {
    std::string bytes = "\xC6\xE6\xD8\xF8\xC5\xE5\xF3\xFA\xF1\xE9\xED\xE1\xFC\xF6";
    bytes.resize(100, '\0');
    return bytes;
}

struct STranslateCase {
    const char* text;
    const char* expected;
};

class TranslateTest : public ::testing::TestWithParam<STranslateCase> {};

TEST_P(TranslateTest, ReplacesEveryCodeByItsByte) {
    const std::string file = TableFile(FullTable());
    CTranslateChar translator(file.c_str());
    std::remove(file.c_str());
    ASSERT_TRUE(translator.loaded());
    EXPECT_EQ(std::string(translator.translate(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TranslateTest,
    ::testing::Values(STranslateCase{"a!!AEb", "a\xC6"
                                               "b"},
                      STranslateCase{"!!AE and !!AE", "\xC6 and \xC6"},
                      STranslateCase{"!!AE!!ae!!OE!!oe!!AA!!aa!!o-!!u-!!n-!!e-!!i-!!a-!!u_!!o_",
                                     "\xC6\xE6\xD8\xF8\xC5\xE5\xF3\xFA\xF1\xE9\xED\xE1\xFC\xF6"},
                      STranslateCase{"!!!AE!", "!\xC6!"},
                      STranslateCase{"!!A E !!xx", "!!A E !!xx"}, STranslateCase{"", ""}));

TEST(TranslateLimits, LeavesTextsAloneWhenUnloadedOrTooLong) {
    const std::string shortFile = TableFile(FullTable().substr(0, 99));
    CTranslateChar unloaded(shortFile.c_str());
    std::remove(shortFile.c_str());
    EXPECT_FALSE(unloaded.loaded());
    const char* text = "a!!AEb";
    EXPECT_EQ(unloaded.translate(text), text);

    CTranslateChar missing("/nonexistent/translate.bin");
    EXPECT_EQ(missing.translate(text), text);

    const std::string file = TableFile(FullTable());
    CTranslateChar translator(file.c_str());
    std::remove(file.c_str());
    const std::string longest = std::string(1995, 'x') + "!!AE";
    EXPECT_EQ(std::string(translator.translate(longest.c_str())), std::string(1995, 'x') + "\xC6");
    const std::string tooLong = std::string(1996, 'x') + "!!AE";
    EXPECT_EQ(translator.translate(tooLong.c_str()), tooLong.c_str());
}

struct SUtf8Case {
    const char* text;
    const char* expected;
};

class Utf8TextTest : public ::testing::TestWithParam<SUtf8Case> {
  protected:
    static void SetUpTestSuite() { buildSpecialCharacterTable(); }
};

TEST_P(Utf8TextTest, ConvertsToUtf8) {
    EXPECT_EQ(toUtf8Text(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8TextTest,
    ::testing::Values(SUtf8Case{"\xC6", "\xC3\x86"},      // Latin-1 from the table
                      SUtf8Case{"\\u00C6", "\xC3\x86"},   // a stored escape
                      SUtf8Case{"\\u00e6x", "\xC3\xA6x"}, // lower-case digits
                      SUtf8Case{"Bl\xE5 \xF8y", "Bl\xC3\xA5 \xC3\xB8y"},
                      SUtf8Case{"a\\nb", "anb"},           // other escapes drop the backslash
                      SUtf8Case{"\xE8t\xE9", "t\xC3\xA9"}, // E8 is not in the table
                      SUtf8Case{"\xBA", ""},               // BA maps to itself, then drops
                      SUtf8Case{"\\u41B", "\xD0\x9B"},     // four digits at most: U+041B
                      SUtf8Case{"\\u4", "\x04"}, SUtf8Case{"\\ux", "ux"}, // no digit: the letter u
                      SUtf8Case{"\\u20AC", ""},    // beyond two bytes: dropped
                      SUtf8Case{"end\\", "end\\"}, // a final backslash stays
                      SUtf8Case{"plain 100%", "plain 100%"}));

TEST(Utf8Cut, NeverSplitsACharacter) {
    struct SCase {
        const char* text;
        std::size_t maxBytes;
        std::size_t expected;
    };
    const SCase cases[] = {
        {"abc", 2, 2},
        {"a\xC3\xB8", 2, 1},         // inside a two-byte letter
        {"a\xC3\xB8", 3, 3},         // right after it
        {"a\xE2\x82\xAC", 3, 1},     // inside a three-byte sign
        {"\xF0\x9F\x98\x80z", 3, 0}, // inside a four-byte one
        {"\xF0\x9F\x98\x80z", 4, 4},
        {"\x80\x80\x80\x80\x80", 4, 4}, // stray continuation bytes: cut where they stand
        {"ab\xBFx", 3, 3},              // a Latin-1 sign outside the lead range stays
        {"ab\xE5x", 3, 2},              // one in it goes
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Utf8CutLength(c.text, c.maxBytes), c.expected) << c.text << " " << c.maxBytes;
}

} // namespace
