#include "update/steps/old_release_removal.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/file_tree.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDeleteOldKey = "delete-old";
constexpr const char* kDeleteOldTitle = "Removing old installation...";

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

void TryRemoveOldInstallation(const UpdateContext& ctx, const ReleasePlan& plan, const std::optional<UpdateManifest>& oldManifest,
                              const UpdateStatusHandler& updateStatus) {
    if (!oldManifest) return;  // first installation

    const auto& generic = updateStatus.genericActions();
    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, false});
    ctx.Pause(std::chrono::milliseconds(2000));

    try {
        const std::string oldVersion = oldManifest->Version.value_or("");
        if (!text::EqualsIgnoreCase(oldVersion, plan.version)) {
            if (!IsUsableVersionName(oldVersion))
                throw InvalidDataError(
                    fmt::format("The installed version '{}' is not a plain folder name", oldVersion));
            const fs::path folder = ctx.folders.VersionFolder(oldVersion);
            RemoveTree(ctx.Runner(), folder);
            Log().info("removed old zelvo installation, version: {version}", fmt::arg("version", oldVersion));
        }
    } catch (...) {
        LogFailure("failed remove zelvo old installation", std::current_exception());
    }

    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, true});
}

}  // namespace zelvo
