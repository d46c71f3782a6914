// Runs another program to its end, as a separate process of the suite would run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Exit status of argv[0] (searched in PATH), or -1 when it could not run.
inline int RunProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The sender tool built beside the tests.
inline std::vector<std::string> SendTool(uint16_t port, std::vector<std::string> rest = {}) {
    std::vector<std::string> args{IPC_UDP_SEND_TOOL, "--port", std::to_string(port)};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}
