// Catalogue texts as formats: what is refused, and that the result is always whole UTF-8
// characters within its length, quickly, whatever widths and precisions a text asks for.
#include "db/MessageFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SMessageArg Int(int value) {
    SMessageArg a;
    a.integer = value;
    return a;
}

SMessageArg Text(const char* text) {
    SMessageArg a;
    a.kind = EMessageArg::Text;
    a.text = text;
    return a;
}

constexpr std::size_t kMax = 398;

TEST(MessageFormatTest, FormatsOnlyWhatComesOutWholeAndQuickly) {
    const std::string a397(397, 'a');
    const std::string spaces(kMax, ' ');
    const char* refused = nullptr;
    struct SCase {
        std::string format;
        std::vector<SMessageArg> args;
        const char* formatted; // null: refused
    };
    const std::vector<SCase> cases = {
        {"%d files, %s", {Int(12), Text("x.dax")}, "12 files, x.dax"},
        {"%-5d|%05x|%+.3i|%%", {Int(42), Int(255), Int(7)}, "42   |000ff|+007|%"},
        // Widths and precisions of a few digits only: more costs seconds or fails outright.
        {"%999999999d", {Int(1)}, refused},
        {"%2147483648d", {Int(1)}, refused},
        {"%.2147483648d", {Int(1)}, refused},
        {"%1000s", {Text("x")}, refused},
        {a397 + "\xC3\xA4%2147483648d", {Int(1)}, refused},
        // The largest allowed are cut with the rest of the text.
        {"%999d|%.999d|%-999s|", {Int(-1), Int(2), Text("x")}, spaces.c_str()},
        // A precision cuts a text at a character boundary; the width counts bytes, as printf's.
        {"%.3s|", {Text("\xC3\xA4\xC3\xB6")}, "\xC3\xA4|"},
        {"%-6.3s|", {Text("\xC3\xA4\xC3\xB6")}, "\xC3\xA4    |"},
        {"%4s|%.0s|", {Text("\xC3\xA4"), Text("x")}, "  \xC3\xA4||"},
        {"%.9s", {Text(nullptr)}, ""},
        // A lone byte, or the end of the text; an int cut short.
        {"%c", {Int(0xE4)}, refused},
        {"%c", {Int(0)}, refused},
        {"%hd", {Int(50000)}, refused},
        {"%hhd", {Int(300)}, refused},
        // The whole result is cut at a character boundary.
        {a397 + "\xC3\xA4%d", {Int(5)}, a397.c_str()},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.format.substr(0, 40));
        std::vector<EMessageArg> kinds;
        for (const SMessageArg& a : c.args)
            kinds.push_back(a.kind);
        EXPECT_EQ(FormatTakes(c.format.c_str(), kinds.data(), kinds.size()),
                  c.formatted != nullptr);
        std::string out = "left over";
        EXPECT_EQ(FormatMessage(c.format.c_str(), c.args.data(), c.args.size(), kMax, out),
                  c.formatted != nullptr);
        EXPECT_EQ(out, c.formatted ? c.formatted : "");
    }
}

} // namespace
