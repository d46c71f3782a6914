/*
 * Tests ReadArg, which looks for an option in an argument vector and stores the values after it
 * through the trailing pointers, as the pattern's conversion letters say. Per these cases it
 * returns 2 when the option is found, 1 when it is absent and 0 when the pattern or the arguments
 * are faulty. Args builds a real argc/argv pair with a null argv[argc], so the pointers ReadArg
 * hands back can be compared with argv entries.
 */
#include "app/ReadArg.h"
#include "platform/StandardError.h"

#include <chrono>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An argument vector as the process gets it: argv[argc] is null.
struct Args {
    // The pointers point into the strings of text, which is never changed after this, so they stay
    // valid for the life of the object.
    explicit Args(std::vector<std::string> items) : text(std::move(items)) {
        for (std::string& s : text)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> text;
    std::vector<char*> pointers;
};

TEST(ReadArg, ConvertsTheDebugMaskToItsLowByte) {
    // Worked cases: "300" keeps its low byte, 300 − 256 = 44, and "-1" becomes 255. "0x1f" and
    // "all" still return 2 but store 0. A repeated option uses its first value. A result of 1
    // leaves the mask untouched, and an option with no value after it gives 0.
    const struct {
        std::vector<std::string> args;
        int32_t result;
        unsigned char mask;
    } cases[] = {
        {{"daxlogger", "-debug", "31"}, 2, 31},
        {{"daxlogger", "-debug", "300"}, 2, 44},
        {{"daxlogger", "-debug", "0x1f"}, 2, 0},
        {{"daxlogger", "-debug", "all"}, 2, 0},
        {{"daxlogger", "-debug", "-1"}, 2, 255},
        {{"daxlogger", "-debug", "7", "-debug", "9"}, 2, 7},
        {{"daxlogger", "-Debug", "7"}, 1, 99},
        {{"-debug", "7"}, 1, 99},
        {{"daxlogger"}, 1, 99},
        {{"daxlogger", "-debug"}, 0, 99},
    };
    for (const auto& c : cases) {
        Args a(c.args);
        // Starts at 99 so that a mask ReadArg did not touch shows up.
        unsigned char mask = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadArg(a.argc(), a.argv(), "-debug %c", &mask), c.result) << a.text.back();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(mask, c.mask) << a.text.back();
    }
}

TEST(ReadArg, TextValuesPointIntoTheArgumentVector) {
    Args a({"daxlogger", "-logfile", "-name", "LOGGER2", "-name", "OTHER", "-noconsole"});
    char* logfile = nullptr;
    char* name = nullptr;
    EXPECT_EQ(ReadArg(a.argc(), a.argv(), "-logfile %s", &logfile), 2);
    EXPECT_EQ(logfile, a.argv()[2]); // the option name as a value
    EXPECT_EQ(ReadArg(a.argc(), a.argv(), "-name %s", &name), 2);
    EXPECT_EQ(name, a.argv()[3]); // matched at its first occurrence, even as a value
    EXPECT_EQ(ReadArg(a.argc(), a.argv(), "-noconsole"), 2);
    EXPECT_EQ(ReadArg(a.argc(), a.argv(), "-help"), 1);

    Args last({"daxlogger", "-name"});
    // Starts non-null so the check below proves that ReadArg wrote the null argv[argc] for an
    // option given as the last argument.
    name = a.argv()[0];
    EXPECT_EQ(ReadArg(last.argc(), last.argv(), "-name %s", &name), 2);
    EXPECT_EQ(name, nullptr);
}

TEST(ReadArg, ConvertsEveryLetterInTurn) {
    Args a({"tool", "-pos", "2.5", "-12", "7fffffff", "123456", "north", "9"});
    double d = 0;
    int32_t i = 0, x = 0, l = 0;
    char* s = nullptr;
    unsigned char c = 0;
    // The words before the '-' are skipped. Each letter then takes the next argument in turn, so
    // %x reads "7fffffff" as hex.
    EXPECT_EQ(ReadArg(a.argc(), a.argv(), "set -pos %d,%i,%x,%l,%s,%c", &d, &i, &x, &l, &s, &c), 2);
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_EQ(i, -12);
    EXPECT_EQ(x, 0x7fffffff);
    EXPECT_EQ(l, 123456);
    EXPECT_STREQ(s, "north");
    EXPECT_EQ(c, 9);
}

TEST(ReadArg, FaultyPatternsReportAndReturnZero) {
    Args a({"tool", "-a", "5", "6"});
    const struct {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"debug %c", "\n\nReadArg: Missing '-' in call argument.\n"},
        {"-a %i %q", "\n\nReadArg: Faulty unnamed argument type\n"},
        {"-a %i %", "\n\nReadArg: Faulty unnamed argument type\n"},
        {"-a %i %i %i", "\n\nReadArg: Missing value after -a\n"},
        {"-a234567890123456789012345678901234567890 %i",
         "\n\nReadArg: Option name too long in call argument.\n"},
    };
    for (const auto& c : cases) {
        int32_t first = 0, second = 0, third = 0;
        testing::internal::CaptureStderr();
        // All three pointers are passed even when a pattern converts fewer values.
        EXPECT_EQ(ReadArg(a.argc(), a.argv(), c.pattern, &first, &second, &third), 0) << c.pattern;
        platform::FlushStandardError(std::chrono::seconds(2)); // written by a thread of its own
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.pattern;
    }
    int32_t stored = 0, unused = 0;
    testing::internal::CaptureStderr();
    ReadArg(a.argc(), a.argv(), "-a %i %q", &stored, &unused);
    platform::FlushStandardError(std::chrono::seconds(2));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored, 5); // conversions before the fault stay stored
}

} // namespace
