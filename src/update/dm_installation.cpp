// Installation steps: the not-running check, filling the version folder, removing the previous
// release, and recording the release as installed.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "config/zelvo_folders.h"
#include "platform/file_tree.h"
#include "platform/named_pipes.h"
#include "update/download_manager.h"
#include "update/package_unpack.h"
#include "update/release_check.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPipeName = "zelvo-pipe";
constexpr const char* kDeleteOldKey = "delete-old";
constexpr const char* kDeleteOldTitle = "Removing old installation...";

bool IsCopyPackage(const UpdatePackage& pkg) { return pkg.ToolAs && *pkg.ToolAs == "cp"; }

void CopyPackage(const ZelvoFolders& folders, const UpdatePackage& pkg, const fs::path& target) {
    const fs::path source = folders.Package(pkg);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw IoError(fmt::format("Cannot copy package '{}' to {}: {}", pkg.PackageName.value_or(""),
                                  target.string(), ec.message()));
}

// Removes `folder` and everything in it. The files go side by side first: on a disk that
// discards freed blocks each unlink may wait for the disk, and a release is mostly a few large
// files. Whatever is left (folders, a file that could not go) goes with the tree removal, which
// reports the failure.
void RemoveTree(TaskRunner& runner, const fs::path& folder) {
    std::vector<std::function<void()>> removals;
    platform::ForEachFileInTree(folder, [&](const platform::TreeFile& file) {
        removals.push_back([path = file.path] {
            std::error_code ignored;
            fs::remove(path, ignored);
        });
    });
    runner.RunAll(removals);
    platform::RemoveTree(folder);
}

}  // namespace

void DownloadManager::ValidateZelvoIsNotRunningAsync() {
    const auto pipes = platform::ListNamedPipes();
    const bool running = std::any_of(pipes.begin(), pipes.end(),
                                     [](const std::string& pipe) { return pipe.find(kPipeName) != std::string::npos; });
    if (running) {
        Log().error("failed to start update, zelvo already active, pipe 'zelvo-pipe' not closed");
        throw NotSupportedError("Please close zelvo before update");
    }
    Log().info("zelvo pipe is not opened, its ok, next...");
}

void DownloadManager::InstallReleaseAsync(const UpdateStatusHandler& updateStatus) {
    updateStatus.stepAction()(UpdateStepKind::Install);

    // Everything is checked before the version folder is touched.
    const std::string version = manifest.Version.value_or("");
    if (!IsUsableVersionName(version))
        throw InvalidDataError(fmt::format("The release version '{}' is not a plain folder name", version));
    const std::vector<UpdatePackage> packages = ReleasePackages(manifest);
    const fs::path versionFolder = ctx.folders.VersionFolder(version);
    std::vector<PackageWork> work;
    for (const auto& pkg : packages) {
        PackageWork item{pkg.PackageName.value_or(""), ctx.folders.Package(pkg), {}, {}};
        if (IsCopyPackage(pkg)) {
            item.copyTarget = CopyTarget(versionFolder, pkg);
            item.copy = [this, &pkg, target = *item.copyTarget] { CopyPackage(ctx.folders, pkg, target); };
        }
        work.push_back(std::move(item));
    }

    ZelvoFolders::EnsureAndClean(versionFolder);
    // Packages go in side by side; where two hold the same file, the later one in manifest
    // order is the one written, whichever finishes first. The failure reported is that of
    // the earliest failing package; the next run empties the folder again.
    ctx.ThrowIfCancelled();
    UnpackPackages(ctx.Runner(), work, versionFolder, [&updateStatus](const std::string& name, bool completed) {
        updateStatus.unpackActions()(UnpackWithNameArgs{name, completed});
    }, DefaultUnpackConcurrency());
}

void DownloadManager::TryRemoveOldInstallation(const UpdateStatusHandler& updateStatus) {
    const std::optional<UpdateManifest> oldManifest = ctx.folders.ReadManifestAsync();
    if (!oldManifest) return;  // first installation

    const auto& generic = updateStatus.genericActions();
    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, false});
    ctx.Pause(std::chrono::milliseconds(2000));

    try {
        const std::string oldVersion = oldManifest->Version.value_or("");
        if (!text::EqualsIgnoreCase(oldVersion, manifest.Version.value_or(""))) {
            if (!IsUsableVersionName(oldVersion))
                throw InvalidDataError(
                    fmt::format("The installed version '{}' is not a plain folder name", oldVersion));
            const fs::path folder = ctx.folders.VersionFolder(oldVersion);
            RemoveTree(ctx.Runner(), folder);
            Log().info("removed old zelvo installation, version: {version}", fmt::arg("version", oldVersion));
        }
    } catch (...) {
        // Whatever is left of the old release does not stop the new one from being recorded.
        LogFailure("failed remove zelvo old installation", std::current_exception());
    }

    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, true});
}

void DownloadManager::WriteCurrentManifest() { ctx.folders.WriteManifestAsync(manifest); }

}  // namespace zelvo
