// Installation steps: the not-running check, filling the version folder, removing the previous
// release, and recording the release as installed.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/sleeper.h"
#include "common/text.h"
#include "common/thread_pool.h"
#include "config/zelvo_folders.h"
#include "platform/named_pipes.h"
#include "update/download_manager.h"
#include "update/package_unpack.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPipeName = "zelvo-pipe";
constexpr const char* kDeleteOldKey = "delete-old";
constexpr const char* kDeleteOldTitle = "Removing old installation...";

bool IsCopyPackage(const UpdatePackage& pkg) { return pkg.ToolAs && *pkg.ToolAs == "cp"; }

[[noreturn]] void RefuseCopyTarget(const UpdatePackage& pkg, const char* why) {
    throw InvalidDataError(fmt::format("Package '{}' has a target path '{}' that {}", pkg.PackageName.value_or(""),
                                       pkg.RelativePath.value_or(""), why));
}

// The copy target of a "cp" package inside the version folder. "@/" stands for the version
// folder and is dropped wherever it occurs; the rest must be a relative path that stays inside
// the folder. Either slash separates, and a colon (a drive on Windows) is refused, so the
// check holds on Windows too.
fs::path CopyTarget(const fs::path& versionFolder, const UpdatePackage& pkg) {
    const std::string rel = text::ReplaceAll(pkg.RelativePath.value_or(""), "@/", "");
    const bool rooted = !rel.empty() && (rel[0] == '/' || rel[0] == '\\');
    if (rooted || rel.find(':') != std::string::npos) RefuseCopyTarget(pkg, "is rooted or names a drive");

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        const std::size_t end = std::min(rel.find_first_of("/\\", start), rel.size());
        const std::string part = rel.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) RefuseCopyTarget(pkg, "lies outside the version folder");
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) RefuseCopyTarget(pkg, "names no file inside the version folder");

    fs::path target = versionFolder;
    for (const auto& part : parts) target /= part;
    return target;
}

void CopyPackage(const UpdatePackage& pkg, const fs::path& target) {
    const fs::path source = ZelvoFolders::Package(pkg);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw IoError(fmt::format("Cannot copy package '{}' to {}: {}", pkg.PackageName.value_or(""),
                                  target.string(), ec.message()));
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
    updateStatus.stepAction()(UpdateStepKind::Verify);

    // Everything is checked before the version folder is touched.
    const std::string version = manifest.Version.value_or("");
    if (!IsUsableVersionName(version))
        throw InvalidDataError(fmt::format("The release version '{}' is not a plain folder name", version));
    const std::vector<UpdatePackage> packages = ReleasePackages(manifest);
    const fs::path versionFolder = ZelvoFolders::VersionFolder(version);
    std::vector<PackageWork> work;
    for (const auto& pkg : packages) {
        PackageWork item{pkg.PackageName.value_or(""), ZelvoFolders::Package(pkg), {}, {}};
        if (IsCopyPackage(pkg)) {
            item.copyTarget = CopyTarget(versionFolder, pkg);
            item.copy = [&pkg, target = *item.copyTarget] { CopyPackage(pkg, target); };
        }
        work.push_back(std::move(item));
    }

    ZelvoFolders::EnsureAndClean(versionFolder);
    // Packages go in side by side; where two hold the same file, the later one in manifest
    // order is the one written, whichever finishes first. The failure reported is that of
    // the earliest failing package; the next run empties the folder again.
    UnpackPackages(work, versionFolder, [&updateStatus](const std::string& name, bool completed) {
        updateStatus.unpackActions()(UnpackWithNameArgs{name, completed});
    }, DefaultUnpackConcurrency());
}

void DownloadManager::TryRemoveOldInstallation(const UpdateStatusHandler& updateStatus) {
    const std::optional<UpdateManifest> oldManifest = ZelvoFolders::ReadManifestAsync();
    if (!oldManifest) return;  // first installation

    const auto& generic = updateStatus.genericActions();
    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, false});
    Pause(std::chrono::milliseconds(2000));

    try {
        const std::string oldVersion = oldManifest->Version.value_or("");
        if (!text::EqualsIgnoreCase(oldVersion, manifest.Version.value_or(""))) {
            if (!IsUsableVersionName(oldVersion))
                throw InvalidDataError(
                    fmt::format("The installed version '{}' is not a plain folder name", oldVersion));
            const fs::path folder = ZelvoFolders::VersionFolder(oldVersion);
            RunBatchOrThrowFirst({[&] {
                std::error_code ec;
                fs::remove_all(folder, ec);
                if (ec) throw IoError(fmt::format("Cannot remove {}: {}", folder.string(), ec.message()));
            }});
            Log().info("removed old zelvo installation, version: {version}", fmt::arg("version", oldVersion));
        }
    } catch (...) {
        // Whatever is left of the old release does not stop the new one from being recorded.
        LogFailure("failed remove zelvo old installation", std::current_exception());
    }

    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, true});
}

void DownloadManager::WriteCurrentManifest() { ZelvoFolders::WriteManifestAsync(manifest); }

}  // namespace zelvo
