#pragma once
// What the release tool's tests share: the tool run as users run it, and a snapshot of a
// host tree that shows any change a refused command made, to bytes or modes.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::testing {

struct ToolRun {
    int exitCode = 0;
    std::string out, err;
    std::string Both() const { return out + err; }
};

// Runs the built zelvo-publish with `args` to its end.
ToolRun RunPublishTool(const std::vector<std::string>& args);
// The same, failing the current test (without stopping it) when the tool's exit code is not
// `expectedCode`; the failure names the command and shows what the tool printed.
ToolRun Tool(const std::vector<std::string>& args, int expectedCode = 0);

// Mode and content of every folder and file under `root`, the root included; empty when it
// does not exist.
using TreeSnapshot = std::map<std::string, std::pair<std::filesystem::perms, std::string>>;
TreeSnapshot Snapshot(const std::filesystem::path& root);

}  // namespace zelvo::testing
