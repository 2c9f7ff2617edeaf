#include "publisher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/text.h"
#include "names.h"
#include "update/zelvo_hashing.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

std::string Windowsish(const std::string& relative) { return text::ReplaceAll(relative, "/", "\\"); }

ExecTarget Target(const std::string& bin, const std::vector<std::string>& args) {
    RecordList<std::string> list;
    for (auto& a : args) list.push_back(a);
    return ExecTarget{bin, list};
}

// World-readable folders from `folder` up to the tree's root (never above it), so that a web
// server running as another user can serve them.
void MakeServable(const fs::path& root, const fs::path& folder) {
    const fs::path top = fs::weakly_canonical(root);
    for (fs::path p = fs::weakly_canonical(folder);; p = p.parent_path()) {
        auto rel = p.lexically_relative(top);
        if (rel.empty() || *rel.begin() == "..") break;  // outside the tree: leave it alone
        ::chmod(p.c_str(), 0755);
        if (p == top) break;
    }
}

}  // namespace

UpdateManifest Publisher::PublishRelease(const ReleaseRequest& request, const HostSettings& host) {
    tree_.RequireKeyIfSigned();
    if (host.launcher) tree_.RequireLauncherTrusted(*host.launcher);  // before any packing
    RequirePlainChannel(request.channel);
    RequirePlainVersion(request.version);
    if (request.bin.empty()) throw InvalidDataError("the client executable (--bin) is required");
    fs::path binRel = fs::path(request.bin).lexically_normal();
    if (binRel.is_absolute() || binRel.empty() || *binRel.begin() == ".." || !fs::is_regular_file(request.source / binRel))
        throw InvalidDataError("the client executable is not a file of the source folder: " + request.bin);

    for (const char* channel : {"live", "beta", "canary"}) {
        auto existing = tree_.ReadChannelManifest(channel);
        if (existing && existing->Version && text::EqualsIgnoreCase(*existing->Version, request.version))
            throw InvalidDataError(fmt::format("version {} is already published on channel {}", request.version, channel));
    }
    fs::path packagesFolder = tree_.PackagesFolder(request.version);
    if (fs::exists(packagesFolder))
        throw InvalidDataError(fmt::format("version {} already has packages at {}", request.version, packagesFolder.string()));

    auto plans = PlanPackages(request.source, request.packaging);

    // Packages are built in a staging folder and moved into place in one rename.
    fs::path staging = packagesFolder;
    staging += ".staging-" + std::to_string(::getpid());
    fs::remove_all(staging);
    fs::create_directories(staging);
    RecordList<UpdatePackage> packages;
    try {
        for (auto& plan : plans) {
            say_(fmt::format("packing {} ({} file{})", plan.name, plan.files.size(), plan.files.size() == 1 ? "" : "s"));
            int lastPercent = -1;
            BuildPackage(request.source, plan, staging / plan.name,
                         [&](const std::string& name, std::uint64_t done, std::uint64_t total) {
                             int percent = total ? int(done * 100 / total) : 100;
                             if (percent / 10 != lastPercent / 10) {
                                 lastPercent = percent;
                                 say_(fmt::format("  {} {}%", name, percent));
                             }
                         });
            ::chmod((staging / plan.name).c_str(), 0644);
            std::string hash = ZelvoHashing::ComputeSha256Async(staging / plan.name);
            say_(fmt::format("  {} sha256 {}", plan.name, hash));
            UpdatePackage pkg{plan.name, std::nullopt, hash, std::nullopt};
            if (plan.copied) {
                pkg.RelativePath = "@/" + plan.files.front().generic_string();
                pkg.ToolAs = "cp";
            }
            packages.push_back(pkg);
        }
        fs::create_directories(packagesFolder.parent_path());
        fs::rename(staging, packagesFolder);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        throw;
    }
    MakeServable(tree_.Root(), packagesFolder);

    UpdateManifest manifest;
    manifest.Version = request.version;
    manifest.Packages = packages;
    manifest.PostInstallHooks = RecordList<PostInstallHook>{};
    if (request.versionFile)
        manifest.PostInstallHooks->push_back(PostInstallHook{"version-file", "emit", "#version", std::nullopt, *request.versionFile, false});
    std::string bin = request.version + "/" + binRel.generic_string();
    manifest.ExecOs = ExecOs{Target(Windowsish(bin), request.args), Target(bin, request.args), std::nullopt};

    try {
        UpdateBootstrap(host);
        tree_.WriteChannelManifest(request.channel, manifest);
    } catch (...) {
        // The packages are already in place: without this a refused endpoint or launcher
        // would leave them behind, and every retry of the version would be refused.
        std::error_code ec;
        fs::remove_all(packagesFolder, ec);
        throw;
    }
    MakeServable(tree_.Root(), tree_.ChannelManifestFile(request.channel).parent_path());
    say_(fmt::format("published {} on channel {}", request.version, request.channel));
    return manifest;
}

UpdateManifest Publisher::Promote(const std::string& from, const std::string& to) {
    tree_.RequireKeyIfSigned();
    RequirePlainChannel(from);
    RequirePlainChannel(to);
    if (from == to) throw InvalidDataError("promotion needs two different channels");
    auto manifest = tree_.ReadChannelManifest(from);
    if (!manifest || !manifest->Version) throw InvalidDataError("channel " + from + " has no published release");
    auto current = tree_.ReadChannelManifest(to);
    if (current && current->Version && text::EqualsIgnoreCase(*current->Version, *manifest->Version))
        throw InvalidDataError(fmt::format("version {} is already published on channel {}", *manifest->Version, to));
    tree_.WriteChannelManifest(to, *manifest);
    MakeServable(tree_.Root(), tree_.ChannelManifestFile(to).parent_path());
    say_(fmt::format("promoted {} from {} to {}", *manifest->Version, from, to));
    return *manifest;
}

GlobalConfig Publisher::UpdateBootstrap(const HostSettings& host) {
    tree_.RequireKeyIfSigned();
    GlobalConfig cfg = tree_.ReadBootstrap().value_or(GlobalConfig{});
    if (host.endpoint) {
        if (host.endpoint->empty() || host.endpoint->find_first_of("/ \t\r\n{}") != std::string::npos)
            throw InvalidDataError("endpoint must be host[:port]: '" + *host.endpoint + "'");
        cfg.Endpoints = RecordList<std::string>{*host.endpoint};
    }
    if (!cfg.Endpoints || cfg.Endpoints->empty())
        throw InvalidDataError("the bootstrap document needs an endpoint (--endpoint host[:port])");
    if (!cfg.LimitedRegions) cfg.LimitedRegions = RecordList<std::string>{std::string("RU")};
    cfg.baseUrl = kBaseUrlTemplate;
    cfg.Manifest = kManifestTemplate;
    if (host.launcher) {
        if (!fs::is_regular_file(*host.launcher)) throw InvalidDataError("launcher is not a file: " + host.launcher->string());
        tree_.RequireLauncherTrusted(*host.launcher);
        fs::path target = tree_.LauncherFile();
        fs::create_directories(target.parent_path());
        fs::path temp = target;
        temp += ".tmp";
        fs::copy_file(*host.launcher, temp, fs::copy_options::overwrite_existing);
        ::chmod(temp.c_str(), 0755);
        fs::rename(temp, target);
        MakeServable(tree_.Root(), target.parent_path());
        std::string hash = ZelvoHashing::ComputeSha256Async(target);
        cfg.Self = UpdaterManifestInfo{"sha256:" + hash, kLauncherUrlTemplate};
        say_("launcher sha256 " + hash);
    }
    if (!cfg.Self) throw InvalidDataError("the bootstrap document needs a launcher (--launcher FILE)");
    tree_.WriteBootstrap(cfg);
    return cfg;
}

}  // namespace zelvo::publish
