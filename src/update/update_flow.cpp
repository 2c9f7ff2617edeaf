#include "update/update_flow.h"

#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "config/zelvo_folders.h"
#include "update/download_manager.h"
#include "update/leftovers.h"

namespace zelvo {

UpdateFlow::UpdateFlow(GlobalConfig cfg, UpdateManifest manifest) : cfg(std::move(cfg)), manifest(std::move(manifest)) {}

UpdateFlow UpdateFlow::Begin(GlobalConfig cfg, UpdateManifest manifest) {
    return UpdateFlow(std::move(cfg), std::move(manifest));
}

// The order matters: nothing is downloaded while the client runs; every package is verified
// before the version folder is touched; the old release is looked up in the installed-manifest
// file before that file names the new one; the shortcuts point at the launcher copy.
void UpdateFlow::BeginUpdateAsync(const UpdateStatusHandler& updateHandler) {
    DownloadManager manager(cfg, manifest);
    manager.ValidateZelvoIsNotRunningAsync();
    CleanLeftovers(ZelvoFolders::RootFolder());
    manager.DownloadReleaseAsync(updateHandler);
    manager.SelfUpdateIfNeededAsync(updateHandler, *this);
    manager.InstallReleaseAsync(updateHandler);
    manager.ExecutePostInstallHooks(updateHandler);
    manager.TryRemoveOldInstallation(updateHandler);
    manager.WriteCurrentManifest();
    manager.SelfCopyIfNeededAsync();
    manager.RegisterApplicationInWindows(true);
    manager.EnsureShortLinkToApp(updateHandler);
    updateHandler.stepAction()(UpdateStepKind::Complete);
}

void UpdateFlow::BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& updateHandler) {
    Log().info("started flow for update launcher...");
    DownloadManager manager(cfg, manifest);
    manager.ValidateZelvoIsNotRunningAsync();
    manager.SelfUpdateIfNeededAsync(updateHandler, *this);
    updateHandler.stepAction()(UpdateStepKind::Complete);
}

bool UpdateFlow::IsNeedToUpdateAsync() {
    const std::optional<UpdateManifest> installed = ZelvoFolders::ReadManifestAsync();
    if (!installed) {
        Log().info("Manifest is not found, update is required");
        return true;
    }
    // A record without a version cannot show the release to be current.
    if (!installed->Version) return true;
    return !text::EqualsIgnoreCase(*installed->Version, manifest.Version.value_or(""));
}

bool UpdateFlow::IsNeedToUpdateLauncherAsync() { return DownloadManager(cfg, manifest).IsRequiredUpdateLauncher(); }

}  // namespace zelvo
