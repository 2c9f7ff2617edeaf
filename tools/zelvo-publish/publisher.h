#pragma once
// The release operations on a host tree: publish a release on a channel, promote a published
// release to another channel, and publish a launcher. Each operation checks everything it can
// before its first write and makes its writes in one HostTransaction: it either completes or
// leaves the tree as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "host_transaction.h"
#include "host_tree.h"
#include "host_writer.h"
#include "launcher_artefact.h"
#include "package_builder.h"
#include "release_deltas.h"

namespace zelvo::publish {

struct ReleaseRequest {
    std::string channel = "live";
    std::string version;
    std::filesystem::path source;             // folder of client files
    PackagingRules packaging;
    std::string bin;                          // client executable, relative to the source folder
    std::vector<std::string> args;            // its arguments, one per entry
    std::optional<std::string> versionFile;   // emit hook writing the version here ("@/version.txt")
    double rollout = 100;                     // share of the channel's installations offered it first
    DeltaRules deltas;                        // deltas from the releases already on the host
};

struct HostSettings {
    std::optional<std::string> endpoint;          // host[:port] of the distribution host
    std::optional<std::filesystem::path> launcher;  // newest launcher to publish
    LauncherOptions launcherOptions;                // debug-section check, Authenticode (launcher_artefact.h)
};

struct PublishOptions {
    HostWriter* writer = &Disk();
    bool dryRun = false;  // check everything, report what would be written, write nothing
};

class Publisher {
public:
    Publisher(HostTree tree, Say say, PublishOptions options = {})
        : tree_(std::move(tree)), say_(std::move(say)), options_(options) {}

    // Makes the packages, places them, then the launcher, the channel manifest and the
    // bootstrap document. Refuses a version that is already published (on any channel:
    // packages are per version).
    UpdateManifest PublishRelease(const ReleaseRequest& request, const HostSettings& host);
    // Gives `to` the release of `from` unchanged, offered to `rollout` percent of its
    // installations; refuses when `to` already has that version.
    UpdateManifest Promote(const std::string& from, const std::string& to, double rollout = 100);
    // Re-signs the channel's manifest with the share `percent` (0 halts, 100 is everyone); the
    // salt stays, so installations already in stay in at a higher share.
    UpdateManifest SetRolloutShare(const std::string& channel, double percent);
    // Makes the channel's previous release (the one its rollout names) current for everyone.
    // Refuses without one, or when its packages are no longer on the host.
    UpdateManifest Rollback(const std::string& channel);
    // Writes (or updates) the bootstrap document: endpoint and/or launcher with its hash.
    GlobalConfig UpdateBootstrap(const HostSettings& host);

    // What the last operation wrote (or, in a dry run, would write), in order.
    const std::vector<std::filesystem::path>& Written() const { return written_; }
    const HostTree& Tree() const { return tree_; }

private:
    // The bootstrap document as it will be, and the launcher to place; checks only.
    struct BootstrapPlan {
        GlobalConfig cfg;
        std::shared_ptr<const PreparedLauncher> launcher;
    };
    BootstrapPlan PlanBootstrap(const HostSettings& host) const;
    void PlaceLauncher(HostTransaction& tx, const BootstrapPlan& plan) const;
    RecordList<UpdatePackage> MakePackages(HostTransaction& tx, const ReleaseRequest& request,
                                           const std::vector<PackagePlan>& plans) const;
    // The channel's manifest, refused when there is none.
    UpdateManifest PublishedManifest(const std::string& channel) const;
    // Checks before the first write of a changed channel manifest: keys for it and for the
    // bootstrap document, which names the manifest by its hash. Then the serials are planned.
    void PlanManifestRewrite(const std::string& channel);
    // The channel's manifest, then the bootstrap document (when there is one) naming its hash.
    void RewriteManifest(HostTransaction& tx, const std::string& channel, const UpdateManifest& manifest);
    HostTransaction Begin() const { return HostTransaction(*options_.writer, say_, options_.dryRun); }

    void Finish(HostTransaction& tx) {
        tx.Commit();
        written_ = tx.Changed();
    }

    HostTree tree_;
    std::vector<std::filesystem::path> written_;
    Say say_;
    PublishOptions options_;
};

}  // namespace zelvo::publish
