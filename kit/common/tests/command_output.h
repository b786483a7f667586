#pragma once
// Runs an outside tool through the shell for interoperability checks and gives its output.

#include <cstdio>
#include <optional>
#include <string>

namespace tidewick::testing {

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
    result.status = ::pclose(pipe);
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
