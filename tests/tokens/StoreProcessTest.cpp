/*
 * Runs the separate probe binary as a child process under the fixture's root. It checks the store
 * as a whole process uses it: the value the probe prints on standard output, its exit status, the
 * cache it leaves and its diagnostics on standard error. With neither database nor cache, the
 * probe prints 0 and records the missing request.
 */
#include "tests/tokens/TokenFixture.h"

#include <cstdio>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

using StoreProcess = TokenFixture;

// Runs the probe under the fixture's VORM_ROOT; its standard output, standard error to a file.
std::string RunProbe(const std::string& errPath, const std::string& args, int& status) {
    // The probe path and the error file are single-quoted for the shell, while args stays unquoted
    // so that several token names become separate arguments.
    const std::string command =
        std::string("'") + TOKEN_PROBE + "' " + args + " 2>'" + errPath + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If popen fails, status keeps the caller's -1, so the exit check fails.
    if (!pipe)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    // pclose returns a wait status, which the callers decode with WIFEXITED and WEXITSTATUS.
    status = ::pclose(pipe);
    return out;
}

TEST_F(StoreProcess, ReadsTheStoredPortAndLeavesTheCacheBesideTheDatabase) {
    MakeDatabase("insert into token_value values (1, 'DAX_DATAPORT', null);"
                 "insert into integer_values values (1, 4100);");
    const std::string err = m_root.Path() + "/stderr.txt";
    int status = -1;
    EXPECT_EQ(RunProbe(err, "DAX_DATAPORT", status), "4100\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(CachePath()));
    const std::string diagnostics = ReadFile(err);
    // Each diagnostic is one whole line on standard error.
    EXPECT_NE(diagnostics.find("\nGet token DAX_DATAPORT\n"), std::string::npos) << diagnostics;
}

TEST_F(StoreProcess, WithNothingThereReadsZeroAndRecordsTheRequest) {
    const std::string err = m_root.Path() + "/stderr.txt";
    int status = -1;
    EXPECT_EQ(RunProbe(err, "DAX_DATAPORT", status), "0\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The probe has exited, so the file is read directly, without MissingLines' waiting.
    EXPECT_EQ(ReadFile(MissingPath()), "getTokValueInt missing token DAX_DATAPORT\n");
    EXPECT_NE(ReadFile(err).find("Couldn't open file.\n"), std::string::npos);
}

} // namespace
