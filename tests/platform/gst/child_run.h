#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace gsttest {

// A helper program's exit status and everything it wrote to stdout and stderr.
struct ChildRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line (its environment settings first) to its end.
inline ChildRun runChild(const std::string& command) {
    ChildRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) run.output.append(block, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace gsttest
