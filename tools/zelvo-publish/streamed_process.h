#pragma once
// Runs a vendor-side program (7zz, rclone) and hands its output to the caller while it runs,
// so that long packing and uploads can show progress.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::publish {

struct StreamedRun {
    std::string program;  // looked up in PATH when it has no folder part
    std::vector<std::string> args;
    std::filesystem::path folder;  // empty: the caller's
    // Each piece of output as it arrives, split at line ends, carriage returns and backspaces
    // (progress counters rewrite their line with those); empty pieces are dropped.
    std::function<void(const std::string& piece)> onOutput;
};

struct StreamedResult {
    int exitCode = 0;
    std::string tail;  // the last few KiB of the output, for error messages
};

// Starts the program with standard output and standard error read through one pipe and waits
// for its end. Throws IoError when it cannot start.
StreamedResult RunStreamed(const StreamedRun& run);

}  // namespace zelvo::publish
