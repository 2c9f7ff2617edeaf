#pragma once
// Removing old releases from a host tree: every version's packages folder (its deltas with it)
// except the `keep` newest versions and every release a channel's manifest names, as current or
// as the previous release of its rollout, which launchers may still install.
#include <string>
#include <vector>

#include "host_transaction.h"
#include "host_tree.h"
#include "host_writer.h"

namespace zelvo::publish {

struct PruneResult {
    std::vector<std::string> removed, kept;  // versions, newest first
};

// Throws InvalidDataError for a `keep` of 0. A dry run removes nothing and says what it would.
PruneResult PruneReleases(const HostTree& tree, unsigned keep, HostWriter& writer, bool dryRun, const Say& say);

}  // namespace zelvo::publish
