#include "config/zelvo_update_channel.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zelvo {
namespace {

std::vector<std::string>& StoredCommandLine() {
    static std::vector<std::string> args;
    return args;
}

// A marker file in the current working folder. Only its existence counts; a file that cannot
// be examined counts as missing, and so does a folder of that name.
bool MarkerExists(const char* name) {
    std::error_code ec;
    auto status = std::filesystem::status(name, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool HasSwitch(const char* name) {
    const auto& args = StoredCommandLine();
    return std::find(args.begin(), args.end(), name) != args.end();
}

}  // namespace

std::string ZelvoUpdateChannel::GetChannel() {
    if (MarkerExists("channel.beta.txt") || HasSwitch("--beta")) return "beta";
    if (MarkerExists("channel.canary.txt") || HasSwitch("--canary")) return "canary";
    return "live";
}

void ZelvoUpdateChannel::SetCommandLine(std::vector<std::string> args) { StoredCommandLine() = std::move(args); }

const std::vector<std::string>& ZelvoUpdateChannel::CommandLine() { return StoredCommandLine(); }

}  // namespace zelvo
