#include "config/zelvo_update_channel.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zelvo {
namespace {

// A marker file in the current working folder. Only its existence counts; a file that cannot
// be examined counts as missing, and so does a folder of that name.
bool MarkerExists(const char* name) {
    std::error_code ec;
    auto status = std::filesystem::status(name, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool HasSwitch(const std::vector<std::string>& args, const char* name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

}  // namespace

std::string ZelvoUpdateChannel::GetChannel(const std::vector<std::string>& commandLine) {
    if (MarkerExists("channel.beta.txt") || HasSwitch(commandLine, "--beta")) return "beta";
    if (MarkerExists("channel.canary.txt") || HasSwitch(commandLine, "--canary")) return "canary";
    return "live";
}

}  // namespace zelvo
