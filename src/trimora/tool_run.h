// One run of an outside tool, started without a shell and without running
// any Python in the new process: the tool dies with this process, keeps the
// descriptors it is given, and its two outputs are captured.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace core::trimora {

struct ToolRun {
    bool timed_out = false;
    // The exit status, or minus the signal that ended the tool.
    int returncode = 0;
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) and waits for it
// at most `limit_seconds` (none: no limit at all); the tool is killed when
// the time is up. `kept` stay open in the tool, every other descriptor
// above standard error is closed there. `check_stop` is asked every tenth
// of a second; what it throws kills the tool and goes on.
// A tool that cannot be started: FileError with the reason of the exec.
ToolRun run_tool(const std::vector<std::string> &argv, const double *limit_seconds, const std::vector<int> &kept,
                 const std::function<void()> &check_stop);

}  // namespace core::trimora
