#pragma once
// The release operations on a host tree: publish a release on a channel, promote a published
// release to another channel, and publish a launcher. Each operation either completes or
// leaves the tree as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_tree.h"
#include "launcher_artefact.h"
#include "package_builder.h"

namespace zelvo::publish {

struct ReleaseRequest {
    std::string channel = "live";
    std::string version;
    std::filesystem::path source;             // folder of client files
    PackagingRules packaging;
    std::string bin;                          // client executable, relative to the source folder
    std::vector<std::string> args;            // its arguments, one per entry
    std::optional<std::string> versionFile;   // emit hook writing the version here ("@/version.txt")
};

struct HostSettings {
    std::optional<std::string> endpoint;          // host[:port] of the distribution host
    std::optional<std::filesystem::path> launcher;  // newest launcher to publish
    LauncherOptions launcherOptions;                // debug-section check, Authenticode (launcher_artefact.h)
};

using Say = std::function<void(const std::string& line)>;

class Publisher {
public:
    Publisher(HostTree tree, Say say) : tree_(std::move(tree)), say_(std::move(say)) {}

    // Makes the packages, then writes the channel manifest and updates the bootstrap document.
    // Refuses a version that is already published (on any channel: packages are per version).
    UpdateManifest PublishRelease(const ReleaseRequest& request, const HostSettings& host);
    // Gives `to` the manifest of `from` unchanged; refuses when `to` already has that version.
    UpdateManifest Promote(const std::string& from, const std::string& to);
    // Writes (or updates) the bootstrap document: endpoint and/or launcher with its hash.
    GlobalConfig UpdateBootstrap(const HostSettings& host);

private:
    HostTree tree_;
    Say say_;
};

}  // namespace zelvo::publish
