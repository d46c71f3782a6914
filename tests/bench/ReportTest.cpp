// The report replaces its own section of docs/performance.md and nothing else.

#include "bench/Report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(ReportSection, ReplacesTheMarkedSectionOnlyAndAppendsItWhenMissing) {
    char dir[] = "/tmp/daxbench-report.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/performance.md";
    std::ofstream(path) << "# Title\n\nBefore.\n";
    std::string error;

    ASSERT_TRUE(bench::ReplaceMarkedSection(path, "## Run 1\n", error)) << error;
    EXPECT_EQ(Read(path), "# Title\n\nBefore.\n\n<!-- daxbench:begin -->\n## Run 1\n"
                          "<!-- daxbench:end -->\n");

    std::ofstream(path, std::ios::app) << "\nAfter.\n";
    ASSERT_TRUE(bench::ReplaceMarkedSection(path, "## Run 2\n| a |\n", error)) << error;
    EXPECT_EQ(Read(path), "# Title\n\nBefore.\n\n<!-- daxbench:begin -->\n## Run 2\n| a |\n"
                          "<!-- daxbench:end -->\n\nAfter.\n");

    std::remove(path.c_str());
    ::rmdir(dir);
}

} // namespace
