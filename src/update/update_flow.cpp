#include "update/update_flow.h"

#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "config/zelvo_folders.h"
#include "update/download_manager.h"
#include "update/leftovers.h"

namespace zelvo {

UpdateFlow::UpdateFlow(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest)
    : ctx(ctx), cfg(std::move(cfg)), manifest(std::move(manifest)) {}

UpdateFlow UpdateFlow::Begin(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest) {
    return UpdateFlow(ctx, std::move(cfg), std::move(manifest));
}

namespace {

// The launcher copy, the uninstall entry and the shortcuts, then the record that they are done;
// with a window (`status`) the shortcut step is shown.
void IntegrateWithDesktop(DownloadManager& manager, const UpdateStatusHandler* status) {
    manager.SelfCopyIfNeededAsync();
    manager.RegisterApplicationInWindows(true);
    if (status) manager.EnsureShortLinkToApp(*status);
    else manager.CreateShortcuts();
    manager.RecordDesktopIntegration();
}

}  // namespace

// The order matters: nothing is downloaded while the client runs; every package is verified
// before the version folder is touched; the old release is looked up in the installed-manifest
// file before that file names the new one; the shortcuts point at the launcher copy.
void UpdateFlow::BeginUpdateAsync(const UpdateStatusHandler& updateHandler) {
    DownloadManager manager(ctx, cfg, manifest);
    // Each step begins at a boundary where a cancelled run (the window was closed) stops.
    const auto step = [this](auto&& run) {
        ctx.ThrowIfCancelled();
        run();
    };
    step([&] { manager.ValidateZelvoIsNotRunningAsync(); });
    CleanLeftovers(ctx.folders.RootPath());
    step([&] { manager.DownloadReleaseAsync(updateHandler); });
    step([&] { IsRequiredReloadLauncherAfterUpdate = manager.SelfUpdateIfNeededAsync(updateHandler); });
    step([&] { manager.InstallReleaseAsync(updateHandler); });
    step([&] { manager.ExecutePostInstallHooks(updateHandler); });
    step([&] { manager.TryRemoveOldInstallation(updateHandler); });
    step([&] { manager.WriteCurrentManifest(); });
    // Recorded as installed: what follows belongs to this release and is finished even when
    // the window is closed now.
    IntegrateWithDesktop(manager, &updateHandler);
    updateHandler.stepAction()(UpdateStepKind::Complete);
}

void UpdateFlow::BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& updateHandler) {
    Log().info("started flow for update launcher...");
    DownloadManager manager(ctx, cfg, manifest);
    manager.ValidateZelvoIsNotRunningAsync();
    IsRequiredReloadLauncherAfterUpdate = manager.SelfUpdateIfNeededAsync(updateHandler);
    updateHandler.stepAction()(UpdateStepKind::Complete);
}

bool UpdateFlow::IsNeedToUpdateAsync() {
    const std::optional<UpdateManifest> installed = ctx.folders.ReadManifestAsync();
    if (!installed) {
        Log().info("Manifest is not found, update is required");
        return true;
    }
    // A record without a version cannot show the release to be current.
    if (!installed->Version) return true;
    return !text::EqualsIgnoreCase(*installed->Version, manifest.Version.value_or(""));
}

bool UpdateFlow::IsNeedToUpdateLauncherAsync() { return DownloadManager(ctx, cfg, manifest).IsRequiredUpdateLauncher(); }

bool UpdateFlow::IsDesktopIntegrationComplete() {
    return DownloadManager(ctx, cfg, manifest).IsDesktopIntegrationRecorded();
}

void UpdateFlow::CompleteDesktopIntegration() {
    Log().info("desktop integration of {version} was not completed, completing it...",
               fmt::arg("version", manifest.Version.value_or("")));
    CleanLeftovers(ctx.folders.RootPath());  // a launcher copy cut short, for one
    DownloadManager manager(ctx, cfg, manifest);
    IntegrateWithDesktop(manager, nullptr);
}

}  // namespace zelvo
