#pragma once
// Runs an outside tool through the shell for interoperability checks and gives its output.

#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>

namespace tidewick::testing {

// `status` is the exit status, -1 when the tool could not start or did not exit normally;
// `output` is the standard output only.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Only the standard output, for tools whose exit status the check does not need.
inline std::string commandOutput(const std::string& command) {
    return runCommand(command).output;
}

inline bool haveTool(const std::string& name) {
    return runCommand("command -v " + name + " >/dev/null 2>&1").status == 0;
}

}  // namespace tidewick::testing
