#include "update/release_sweep.h"

#include <algorithm>
#include <functional>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/file_tree.h"
#include "update/partial_download.h"

namespace zelvo {
namespace fs = std::filesystem;
using text::PathText;

namespace {

// Names compare as Windows compares them, where the release is installed.
bool Names(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text::EqualsIgnoreCase(n, name); });
}

void AddPackagesOf(std::vector<std::string>& names, const std::vector<PackagePlan>& packages) {
    for (const PackagePlan& pkg : packages) names.push_back(pkg.name);
}

// A kept package's own file or the partial download the next attempt resumes.
bool IsKeptPackageFile(const KeptReleases& kept, const std::string& name) {
    for (const std::string& pkg : kept.packages) {
        const PartialDownload partial = PartialDownload::Of(pkg);
        for (const fs::path& file : {fs::path(pkg), partial.data, partial.validator})
            if (text::EqualsIgnoreCase(file.string(), name)) return true;
    }
    return false;
}

// The entry's own type; a link is a link, whatever it points at.
fs::file_type OwnType(const fs::directory_entry& entry) {
    std::error_code ec;
    const fs::file_type type = entry.symlink_status(ec).type();
    return ec ? fs::file_type::unknown : type;
}

template <class Visit>
void ForEachEntry(const fs::path& folder, Visit visit) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) visit(*it);
    if (ec && ec != std::errc::no_such_file_or_directory)
        Log().warn("cannot look for releases to remove in {folder}: {reason}", fmt::arg("folder", PathText(folder)),
                   fmt::arg("reason", ec.message()));
}

void SweepVersionFolders(const UpdateContext& ctx, const KeptReleases& kept) {
    ForEachEntry(ctx.folders.RootFolder(), [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        // Only what can be a version folder: hidden ones (.bundles, .logs) and links are not.
        if (OwnType(entry) != fs::file_type::directory || !IsUsableVersionName(name) || Names(kept.versions, name))
            return;
        try {
            if (RemoveVersionFolder(ctx.Runner(), entry.path()))
                Log().info("removed the folder of a release no record names: {folder}",
                           fmt::arg("folder", PathText(entry.path())));
        } catch (...) {
            LogFailure("cannot remove the folder of a release no record names", std::current_exception());
        }
    });
}

void SweepPackages(const UpdateContext& ctx, const KeptReleases& kept) {
    ForEachEntry(ctx.folders.PackagesFolder(), [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        if (OwnType(entry) == fs::file_type::directory || IsKeptPackageFile(kept, name)) return;
        std::error_code ec;
        fs::remove(entry.path(), ec);
        if (ec)
            Log().info("cannot remove {file}, no release names it; left for the next start: {reason}",
                       fmt::arg("file", PathText(entry.path())), fmt::arg("reason", ec.message()));
        else
            Log().info("removed a package no release names: {file}", fmt::arg("file", PathText(entry.path())));
    });
}

}  // namespace

KeptReleases KeptReleases::Installed(const InstalledRecord& installed) {
    KeptReleases kept;
    std::optional<UpdateManifest> record;
    try {
        record = installed.Manifest();
    } catch (...) {
        return kept;
    }
    // A record without a version names no folder: nothing is known to be the installed one.
    if (record && !record->Version) return kept;
    kept.known = true;
    if (!record) return kept;
    kept.versions.push_back(*record->Version);
    if (record->Packages)
        for (const auto& pkg : *record->Packages)
            if (pkg && pkg->PackageName) kept.packages.push_back(*pkg->PackageName);
    return kept;
}

void KeptReleases::AddFolder(const ReleasePlan& plan) { versions.push_back(plan.version); }

void KeptReleases::AddPackages(const ReleasePlan& plan) { AddPackagesOf(packages, plan.packages); }

bool RemoveVersionFolder(TaskRunner& runner, const fs::path& folder) {
    // The files go side by side first: on a disk that discards freed blocks each unlink may wait
    // for the disk, and a release is mostly a few large files. What is left (folders, read-only
    // or held files) goes with the tree removal, which reports it.
    std::vector<std::function<void()>> removals;
    try {
        platform::ForEachFileInTree(folder, [&](const platform::TreeFile& file) {
            removals.push_back([path = file.path] {
                std::error_code ignored;
                fs::remove(path, ignored);
            });
        });
    } catch (const IoError&) {
        // A folder that cannot be listed yet (its owner may not read it): the tree removal
        // makes it readable, or names it.
    }
    runner.RunAll(removals);
    try {
        platform::RemoveTree(folder);
        return true;
    } catch (const FileInUseError& e) {
        Log().info("{folder} is left for a later start, a file in it is in use: {reason}",
                   fmt::arg("folder", PathText(folder)), fmt::arg("reason", std::string(e.what())));
        return false;
    }
}

void SweepReleases(const UpdateContext& ctx, const KeptReleases& kept) {
    if (!kept.known) return;
    SweepVersionFolders(ctx, kept);
    SweepPackages(ctx, kept);
}

}  // namespace zelvo
