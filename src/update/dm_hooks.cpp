// Post-install hooks: run in manifest order, each followed by a 2-second pause so the user can
// follow the progress list. The step reports only its start and logs nothing itself.
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "update/download_manager.h"
#include "update/hooks.h"

namespace zelvo {

void DownloadManager::ExecutePostInstallHooks(const UpdateStatusHandler& updateStatus) {
    updateStatus.stepAction()(UpdateStepKind::PostInstall);
    if (!manifest.PostInstallHooks) return;  // an absent list is an empty one
    const auto& hooks = *manifest.PostInstallHooks;
    // A path that would leave the version folder refuses the whole list before anything is written.
    const std::filesystem::path versionFolder = ctx.folders.VersionFolder(manifest.Version.value_or(""));
    for (const auto& hook : hooks)
        if (hook) CheckHookPaths(*hook, versionFolder);
    for (std::size_t i = 0; i < hooks.size(); ++i) {
        if (!hooks[i])
            throw InvalidDataError(fmt::format("The release manifest has an empty post-install hook at position {}", i + 1));
        hooks[i]->ToHook()->DoActAsync(ctx.folders, cfg, manifest);
        ctx.Pause(std::chrono::milliseconds(2000));
    }
}

}  // namespace zelvo
