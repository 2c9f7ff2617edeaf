/*
 * Collects the versions that channel manifests still refer to, then walks the published versions
 * and removes the packages folder of each one that is neither recent enough nor referred to.
 */
#include "host_prune.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/errors.h"
#include "common/text.h"
#include "names.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

PruneResult PruneReleases(const HostTree& tree, unsigned keep, HostWriter& writer, bool dryRun, const Say& say) {
    if (keep == 0) throw InvalidDataError("--keep takes 1 or more: the newest release always stays");
    std::vector<std::string> named;
    for (const auto channel : kChannels) {
        const auto manifest = tree.ReadChannelManifest(std::string(channel));
        if (!manifest) continue;
        if (manifest->Version) named.push_back(*manifest->Version);
        // During a rollout the previous release is still in use, so it is protected along with the
        // current one.
        if (manifest->Rollout && manifest->Rollout->Previous && manifest->Rollout->Previous->Version)
            named.push_back(*manifest->Rollout->Previous->Version);
    }
    const std::vector<std::string> versions = tree.PublishedVersions();

    PruneResult result;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const std::string& version = versions[i];
        const bool isNamed = std::any_of(named.begin(), named.end(), [&](const std::string& n) { return text::EqualsIgnoreCase(n, version); });
        // The index counts as age because versions come newest first. With keep 2 and versions 5,
        // 4, 3, 2, where a channel names 3, versions 5, 4 and 3 stay and 2 goes.
        if (i < keep || isNamed) {
            result.kept.push_back(version);
            continue;
        }
        const fs::path folder = tree.PackagesFolder(version);
        if (dryRun) {
            say("would remove " + folder.string());
        } else {
            if (const auto problem = writer.Remove(folder))
                throw IoError(fmt::format("cannot remove {}: {}", folder.string(), *problem));
            say("removed " + folder.string());
        }
        // Filled in a dry run too, where it lists what would go.
        result.removed.push_back(version);
    }
    return result;
}

}  // namespace zelvo::publish
