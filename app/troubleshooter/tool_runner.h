#pragma once
// Runs a system tool with a hard deadline: its standard output and error through one pipe, in
// its own process group, which is killed when the deadline passes. The read is bounded by the
// same deadline, so a grandchild that keeps the pipe open cannot hold the caller.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tidewick::app {

struct ToolOutput {
    std::string text;       // stdout and stderr as written, invalid UTF-8 replaced
    int exitStatus = -1;    // the exit code; -1 when killed or it ended by a signal
    bool timedOut = false;  // the deadline ended it
};

// Nothing when the program cannot be started. A program name without "/" is looked up on PATH.
std::optional<ToolOutput> runTool(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds timeout);

}  // namespace tidewick::app
