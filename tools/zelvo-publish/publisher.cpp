/*
 * Publishes, promotes, re-shares and rolls back releases on a host tree, and updates the bootstrap
 * document that leads launchers to them. An operation runs its checks and plans its signatures
 * first, then passes one HostTransaction through its writes and ends in Finish, which commits and
 * records the changed paths. PublishRelease builds new packages from package plans. Promote,
 * SetRolloutShare and Rollback reuse the packages of a version already published, so they only
 * exchange documents, through PlanManifestRewrite and RewriteManifest. PlanBootstrap works out the
 * new configuration in advance, and PlaceLauncher and WriteBootstrap later act on that plan.
 */
#include "publisher.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/text.h"
#include "host_signing.h"
#include "names.h"
#include "packing_report.h"
#include "release_rollout.h"
#include "seven_zip_tool.h"
#include "version_order.h"
#include "update/zelvo_hashing.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

// Turns "1.4.0/bin/client" into "1.4.0\bin\client" for the Windows launch target; the other target
// keeps the forward slashes.
std::string Windowsish(const std::string& relative) { return text::ReplaceAll(relative, "/", "\\"); }

ExecTarget Target(const std::string& bin, const std::vector<std::string>& args) {
    RecordList<std::string> list;
    for (auto& a : args) list.push_back(a);
    return ExecTarget{bin, list};
}

// Returns the executable's path relative to the source folder, in normal form: "bin/../client"
// becomes "client", while "../client" keeps its leading ".." and is refused. The emptiness test
// has to stand before the look at the first path element, which an empty path does not have.
fs::path ClientBinary(const ReleaseRequest& request) {
    if (request.bin.empty()) throw InvalidDataError("the client executable (--bin) is required");
    const fs::path binRel = fs::path(request.bin).lexically_normal();
    if (binRel.is_absolute() || binRel.empty() || *binRel.begin() == ".." || !fs::is_regular_file(request.source / binRel))
        throw InvalidDataError("the client executable is not a file of the source folder: " + request.bin);
    return binRel;
}

// Looks in two places because neither covers the other. A manifest shows only what a channel
// offers now, while the packages folder also gives away a version that no channel names any more,
// for example one that was rolled back.
void RequireUnpublished(const HostTree& tree, const std::string& version) {
    for (auto channel : kChannels) {
        auto existing = tree.ReadChannelManifest(std::string(channel));
        if (existing && existing->Version && text::EqualsIgnoreCase(*existing->Version, version))
            throw InvalidDataError(fmt::format("version {} is already published on channel {}", version, channel));
    }
    const fs::path packagesFolder = tree.PackagesFolder(version);
    if (fs::exists(packagesFolder))
        throw InvalidDataError(fmt::format("version {} already has packages at {}", version, packagesFolder.string()));
}

// A channel without a manifest, or whose manifest has no version, accepts any version as its first
// release.
void RequireNewer(const HostTree& tree, const std::string& version, const std::string& channel) {
    const auto current = tree.ReadChannelManifest(channel);
    if (current && current->Version) RequireNewerThanChannel(version, channel, *current->Version);
}

}  // namespace

// Everything up to PlanSignatures can refuse the release while the host is still untouched;
// packing, the slow part, starts only after that. Keep new checks above Begin.
UpdateManifest Publisher::PublishRelease(const ReleaseRequest& request, const HostSettings& host) {
    tree_.RequireKeyIfSigned();
    tree_.RequireKeyTrustedByUsers();
    RequireChannel(request.channel);
    RequirePlainVersion(request.version);
    const fs::path binRel = ClientBinary(request);
    RequireUnpublished(tree_, request.version);
    RequireNewer(tree_, request.version, request.channel);
    // Has to read the channel's manifest before WriteChannelManifest replaces it, because the new
    // rollout is derived from the release being replaced.
    ReleaseRollout rollout = RolloutReplacing(tree_.ReadChannelManifest(request.channel), request.channel, request.rollout);
    const auto plans = PlanPackages(request.source, request.packaging);
    // Copied packages are placed as they are, so 7-Zip is required only when at least one plan is
    // an archive. A release made of copied files alone can be published without it.
    if (std::any_of(plans.begin(), plans.end(), [](const PackagePlan& p) { return !p.copied; })) RequireSevenZip();
    tree_.RequireKeyForDocument(tree_.ChannelManifestFile(request.channel));
    const BootstrapPlan bootstrap = PlanBootstrap(host);
    // Comes after the key checks for both documents this operation writes: the channel manifest
    // just above and the bootstrap document inside PlanBootstrap.
    tree_.PlanSignatures();

    HostTransaction tx = Begin();
    UpdateManifest manifest;
    manifest.Version = request.version;
    manifest.Packages = MakePackages(tx, request, plans);
    manifest.PostInstallHooks = RecordList<PostInstallHook>{};
    // The hook is added only when a version file was asked for; otherwise the manifest carries an
    // empty list of hooks, not a missing one.
    if (request.versionFile)
        manifest.PostInstallHooks->push_back(PostInstallHook{"version-file", "emit", "#version", std::nullopt, *request.versionFile, false});
    // The launch path starts with the version because each version is installed in a folder of its
    // own: version 1.4.0 with "bin/client" gives "1.4.0/bin/client".
    const std::string bin = request.version + "/" + binRel.generic_string();
    manifest.ExecOs = ExecOs{Target(Windowsish(bin), request.args), Target(bin, request.args), std::nullopt};
    manifest.Rollout = std::move(rollout);

    // Each document after what it names: a launcher reading the host meanwhile finds
    // everything a document it fetched points to.
    PlaceLauncher(tx, bootstrap);
    tree_.WriteChannelManifest(tx, request.channel, manifest);
    tree_.WriteBootstrap(tx, bootstrap.cfg);
    Finish(tx);
    say_(fmt::format("{} {} on channel {} for {}% of its installations", options_.dryRun ? "would publish" : "published",
                     request.version, request.channel, request.rollout));
    return manifest;
}

// Builds the packages in a staging folder, then places that folder as a whole, so the version's
// folder appears with its packages and deltas together. The returned entries go into the manifest;
// in a dry run they carry no hash and no size, since no file was made.
RecordList<UpdatePackage> Publisher::MakePackages(HostTransaction& tx, const ReleaseRequest& request,
                                                  const std::vector<PackagePlan>& plans) const {
    const fs::path packagesFolder = tree_.PackagesFolder(request.version);
    const fs::path staging = tx.MakeStagingFolder(packagesFolder);
    RecordList<UpdatePackage> packages;
    PackingReport report(say_);
    for (const auto& plan : plans) {
        const std::string files = fmt::format("{} file{}", plan.files.size(), plan.files.size() == 1 ? "" : "s");
        UpdatePackage pkg{plan.name, std::nullopt, std::nullopt, std::nullopt};
        // A copied plan is described by its first file alone, so it must hold at least one. A file
        // "config/client.ini" gets the target "@/config/client.ini", and the "cp" mark is what
        // later tells it from an archive (see IsCopied in release_deltas.cpp).
        if (plan.copied) {
            pkg.RelativePath = "@/" + plan.files.front().generic_string();
            pkg.ToolAs = "cp";
        }
        if (tx.DryRun()) {
            say_(fmt::format("would pack {} ({})", plan.name, files));
            packages.push_back(pkg);
            continue;
        }
        say_(fmt::format("packing {} ({})", plan.name, files));
        const fs::path file = staging / plan.name;
        // std::ref hands over the one report object made before the loop instead of a copy, so
        // what it keeps carries over from package to package.
        BuildPackage(request.source, plan, file, std::ref(report));
        if (::chmod(file.c_str(), static_cast<mode_t>(kServedFileMode)) != 0)
            throw IoError("cannot make " + file.string() + " readable: " + std::strerror(errno));
        // Taken from the finished file, not from the plan, so that hash and size describe the very
        // bytes that will be served. MakeReleaseDeltas skips an entry without a hash, so this must
        // be done before it runs.
        pkg.Hash = ZelvoHashing::ComputeSha256Async(file);
        pkg.Size = static_cast<std::int64_t>(fs::file_size(file));  // launchers stop a download past it
        say_(fmt::format("  {} sha256 {}", plan.name, *pkg.Hash));
        packages.push_back(pkg);
    }
    // A dry run has no package files to compare, so it can only name the releases that deltas
    // would start from.
    if (tx.DryRun()) {
        if (request.deltas.enabled)
            for (const BaseRelease& base : DeltaBases(tree_, request.version, request.deltas.fromOthers))
                say_("would make deltas from " + base.version);
    } else {
        // Runs while the packages are still in staging, because it reads them there, writes the
        // deltas beside them and adds the delta entries to `packages` before the manifest is
        // written.
        MakeReleaseDeltas(tree_, request.version, staging, packages, request.deltas, say_);
    }
    // The deltas lie in the version's folder: placed, uploaded and pruned with its packages.
    tx.PlaceFolder(staging, packagesFolder);
    return packages;
}

// Packages, hooks and launch targets are taken over as they stand, and only the rollout is made
// anew. No package is copied, because both channels refer to the same folder of that version.
UpdateManifest Publisher::Promote(const std::string& from, const std::string& to, double rollout) {
    tree_.RequireKeyIfSigned();
    tree_.RequireKeyTrustedByUsers();
    RequireChannel(from);
    RequireChannel(to);
    if (from == to) throw InvalidDataError("promotion needs two different channels");
    auto manifest = tree_.ReadChannelManifest(from);
    if (!manifest || !manifest->Version) throw InvalidDataError("channel " + from + " has no published release");
    auto current = tree_.ReadChannelManifest(to);
    // Stands before RequireNewer so that promoting the same version again is reported as already
    // published. Case is ignored, so "1.4.0-RC1" and "1.4.0-rc1" count as one version.
    if (current && current->Version && text::EqualsIgnoreCase(*current->Version, *manifest->Version))
        throw InvalidDataError(fmt::format("version {} is already published on channel {}", *manifest->Version, to));
    RequireNewer(tree_, *manifest->Version, to);
    // The rollout is the target channel's own: its previous release, a new salt.
    manifest->Rollout = RolloutReplacing(current, to, rollout);
    PlanManifestRewrite(to);

    HostTransaction tx = Begin();
    RewriteManifest(tx, to, *manifest);
    Finish(tx);
    say_(fmt::format("{} {} from {} to {}", options_.dryRun ? "would promote" : "promoted", *manifest->Version, from, to));
    return *manifest;
}

// The key check for the bootstrap document is made whether or not there is one yet, although
// RewriteManifest writes it only when it exists. Call this before Begin, so that a missing key
// stops the operation before any write.
void Publisher::PlanManifestRewrite(const std::string& channel) {
    tree_.RequireKeyForDocument(tree_.ChannelManifestFile(channel));
    tree_.RequireKeyForDocument(tree_.BootstrapFile());
    tree_.PlanSignatures();
}

void Publisher::RewriteManifest(HostTransaction& tx, const std::string& channel, const UpdateManifest& manifest) {
    tree_.WriteChannelManifest(tx, channel, manifest);
    // The configuration is written back with its settings unchanged. The rewrite is needed because
    // the document names the manifest by hash, and that hash has just changed.
    if (const auto bootstrap = tree_.ReadBootstrap()) tree_.WriteBootstrap(tx, *bootstrap);
}

// After this returns, Version is known to be set, which is why the callers dereference it without
// a test of their own.
UpdateManifest Publisher::PublishedManifest(const std::string& channel) const {
    RequireChannel(channel);
    auto manifest = tree_.ReadChannelManifest(channel);
    if (!manifest || !manifest->Version) throw InvalidDataError("channel " + channel + " has no published release");
    return *manifest;
}

// Only the percentage changes. The salt and the previous release stay in the manifest, so a later
// Rollback still finds the release to go back to.
UpdateManifest Publisher::SetRolloutShare(const std::string& channel, double percent) {
    tree_.RequireKeyIfSigned();
    tree_.RequireKeyTrustedByUsers();
    RequireShare(percent, "--percent");
    UpdateManifest manifest = PublishedManifest(channel);
    // A release published before rollouts gets a salt now; it names no previous release, so
    // the installations left out keep what they have.
    if (!manifest.Rollout) manifest.Rollout = ReleaseRollout{std::nullopt, NewSalt(), std::nullopt};
    // A rollout without a percentage counts as complete: setting such a release to 25 is reported
    // as going from 100% to 25%.
    const double before = manifest.Rollout->Percent.value_or(100.0);
    manifest.Rollout->Percent = percent;
    PlanManifestRewrite(channel);

    HostTransaction tx = Begin();
    RewriteManifest(tx, channel, manifest);
    Finish(tx);
    say_(fmt::format("{} {} on channel {} from {}% to {}% of its installations{}",
                     options_.dryRun ? "would offer" : "offered", *manifest.Version, channel, before, percent,
                     percent == 0 ? " (halted: installations that have it keep it)" : ""));
    return manifest;
}

UpdateManifest Publisher::Rollback(const std::string& channel) {
    tree_.RequireKeyIfSigned();
    tree_.RequireKeyTrustedByUsers();
    const UpdateManifest pulled = PublishedManifest(channel);
    if (!pulled.Rollout || !pulled.Rollout->Previous || !pulled.Rollout->Previous->Version)
        throw InvalidDataError(fmt::format(
            "channel {}'s release {} names no previous release to go back to (published before rollouts, or already "
            "rolled back); publish a higher version instead; nothing was written",
            channel, *pulled.Version));
    // Built before the manifest is rewritten, since the pulled release's own rollout is the place
    // where the previous release is described.
    const UpdateManifest previous = AsManifest(*pulled.Rollout->Previous);
    // Every launcher on the channel is about to install it: its packages must be there.
    for (const auto& pkg : previous.Packages.value_or(RecordList<UpdatePackage>{})) {
        // Entries may be null, and the name is optional; without a name there is no file to look
        // for. A manifest without a package list is treated as an empty one.
        if (!pkg || !pkg->PackageName) continue;
        const fs::path file = tree_.PackagesFolder(*previous.Version) / *pkg->PackageName;
        if (!fs::is_regular_file(file))
            throw InvalidDataError(fmt::format("cannot roll channel {} back to {}: its package {} is not on the host; "
                                               "nothing was written",
                                               channel, *previous.Version, file.string()));
    }
    PlanManifestRewrite(channel);

    HostTransaction tx = Begin();
    // The pulled version's packages stay in their folder, so RequireUnpublished goes on refusing
    // that version. After going back from 1.5.0 to 1.4.0, the next release needs a new number such
    // as 1.5.1.
    RewriteManifest(tx, channel, previous);
    Finish(tx);
    say_(fmt::format("{} channel {} from {} back to {} for all its installations",
                     options_.dryRun ? "would roll" : "rolled", channel, *pulled.Version, *previous.Version));
    return previous;
}

// Settings that are not given keep their present value, so a new launcher can be published without
// repeating the endpoint, and the other way round.
GlobalConfig Publisher::UpdateBootstrap(const HostSettings& host) {
    tree_.RequireKeyIfSigned();
    tree_.RequireKeyTrustedByUsers();
    const BootstrapPlan plan = PlanBootstrap(host);
    tree_.PlanSignatures();
    HostTransaction tx = Begin();
    PlaceLauncher(tx, plan);
    tree_.WriteBootstrap(tx, plan.cfg);
    Finish(tx);
    return plan.cfg;
}

// Starts from the document on the host, or an empty one, and lays the given settings over it. The
// first bootstrap document therefore needs both an endpoint and a launcher, while later ones can
// inherit either.
Publisher::BootstrapPlan Publisher::PlanBootstrap(const HostSettings& host) const {
    tree_.RequireKeyForDocument(tree_.BootstrapFile());
    BootstrapPlan plan{tree_.ReadBootstrap().value_or(GlobalConfig{}), nullptr};
    GlobalConfig& cfg = plan.cfg;
    if (host.endpoint) {
        if (host.endpoint->empty() || host.endpoint->find_first_of("/ \t\r\n{}") != std::string::npos)
            throw InvalidDataError("endpoint must be host[:port]: '" + *host.endpoint + "'");
        // Replaces the whole list: endpoints from the earlier document are not kept beside the new
        // one.
        cfg.Endpoints = RecordList<std::string>{*host.endpoint};
    }
    if (!cfg.Endpoints || cfg.Endpoints->empty())
        throw InvalidDataError("the bootstrap document needs an endpoint (--endpoint host[:port])");
    // Only a missing list gets the default. A list already in the document is kept, even when it
    // is empty.
    if (!cfg.LimitedRegions) cfg.LimitedRegions = RecordList<std::string>{std::string("RU")};
    cfg.baseUrl = kBaseUrlTemplate;
    cfg.Manifest = kManifestTemplate;
    if (host.launcher) {
        // Checked and, when asked, signed before anything is written (launcher_artefact.h).
        plan.launcher = std::make_shared<const PreparedLauncher>(*host.launcher, host.launcherOptions, say_);
        tree_.RequireLauncherTrusted(plan.launcher->File());
        // An explicit option wins, then the generation found in the program's own bytes, then 0
        // for a program that states none.
        const std::int64_t generation = host.launcherOptions.trustGeneration.value_or(
            GenerationInProgram(ReadText(plan.launcher->File()).value_or("")).value_or(0));
        // Launchers never go back to one that trusts retired keys; neither does the host.
        if (cfg.Self && cfg.Self->TrustGeneration.value_or(0) > generation)
            throw InvalidDataError(fmt::format(
                "the launcher {} is of trust generation {}, below the {} of the host's current launcher: launchers "
                "refuse a bootstrap document that names it; build it with a -DZELVO_TRUST_GENERATION of at least {}",
                host.launcher->string(), generation, *cfg.Self->TrustGeneration, *cfg.Self->TrustGeneration));
        // Hash, address and size all come from the prepared launcher, the same file PlaceLauncher
        // copies, and not from the path the caller gave.
        cfg.Self = UpdaterManifestInfo{"sha256:" + plan.launcher->Hash(), plan.launcher->UrlTemplate(),
                                       static_cast<std::int64_t>(fs::file_size(plan.launcher->File())), generation};
    }
    if (!cfg.Self) throw InvalidDataError("the bootstrap document needs a launcher (--launcher FILE)");
    return plan;
}

// Without a new launcher nothing is placed, and the document goes on naming the one it already
// had.
void Publisher::PlaceLauncher(HostTransaction& tx, const BootstrapPlan& plan) const {
    if (!plan.launcher) return;
    // The content address first: the download link is only a copy of it.
    tx.ReplaceFileWithCopy(plan.launcher->AddressIn(tree_.Root()), plan.launcher->File(), kServedProgramMode);
    tx.ReplaceFileWithCopy(tree_.LauncherFile(), plan.launcher->File(), kServedProgramMode);
}

}  // namespace zelvo::publish
