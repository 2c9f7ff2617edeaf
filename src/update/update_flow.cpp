#include "update/update_flow.h"

#include <chrono>

#include "common/log.h"
#include "update/download_manager.h"

namespace zelvo {

UpdateFlow::UpdateFlow(const UpdateContext& ctx, const RunInputs& inputs) : ctx_(ctx), inputs_(inputs) {}

// The order matters: nothing is downloaded while the client runs; every package is verified,
// and the room for its content checked, before the version folder is touched; the old release is looked up in the record the start
// read, before that file names the new one; the shortcuts point at the launcher copy.
// Leftovers of interrupted runs were swept at this start, under the installation lock the
// run still holds: no other launcher writes into the root folder meanwhile, so however long the
// run takes, nothing of a process that is gone appears there to sweep again.
void UpdateFlow::BeginUpdateAsync(const UpdateStatusHandler& updateHandler) {
    const ReleasePlan& plan = inputs_.Release();
    Log().info("updating to version {version}, installed: {installed}", fmt::arg("version", plan.version),
               fmt::arg("installed", inputs_.installed.VersionText()));
    DownloadManager steps(ctx_, inputs_);
    // Each step begins at a boundary where a cancelled run (the window was closed) stops.
    const auto step = [this](auto&& run) {
        ctx_.ThrowIfCancelled();
        run();
    };
    // How long a step took, for the line at the end.
    const auto timed = [](auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    step([&] { steps.ValidateZelvoIsNotRunningAsync(); });
    DownloadTimes downloads;
    step([&] { downloads = steps.DownloadReleaseAsync(updateHandler); });
    step([&] { IsRequiredReloadLauncherAfterUpdate = steps.SelfUpdateIfNeededAsync(updateHandler); });
    step([&] { steps.CheckSpaceForUnpacking(); });
    const auto unpack = timed([&] { step([&] { steps.InstallReleaseAsync(updateHandler); }); });
    const auto hooks = timed([&] { step([&] { steps.ExecutePostInstallHooks(updateHandler); }); });
    const auto removal = timed([&] { step([&] { steps.TryRemoveOldInstallation(updateHandler); }); });
    const auto integration = timed([&] {
        step([&] { steps.WriteCurrentManifest(); });
        // Recorded as installed: what follows belongs to this release and is finished even when
        // the window is closed now.
        steps.IntegrateWithDesktop(&updateHandler);
    });
    Log().info("phase times: download {download} ms, verify {verify} ms, unpack {unpack} ms, hooks {hooks} ms, "
               "removal {removal} ms, integration {integration} ms",
               fmt::arg("download", downloads.download.count()), fmt::arg("verify", downloads.verify.count()),
               fmt::arg("unpack", unpack), fmt::arg("hooks", hooks), fmt::arg("removal", removal),
               fmt::arg("integration", integration));
    updateHandler.stepAction()(UpdateStepKind::Complete);
}

void UpdateFlow::BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& updateHandler) {
    Log().info("started flow for update launcher...");
    DownloadManager steps(ctx_, inputs_);
    steps.ValidateZelvoIsNotRunningAsync();
    IsRequiredReloadLauncherAfterUpdate = steps.SelfUpdateIfNeededAsync(updateHandler);
    updateHandler.stepAction()(UpdateStepKind::Complete);
}

void UpdateFlow::CompleteDesktopIntegration() {
    Log().info("desktop integration of {version} was not completed, completing it...",
               fmt::arg("version", inputs_.Manifest().Version.value_or("")));
    DownloadManager(ctx_, inputs_).IntegrateWithDesktop(nullptr);
}

}  // namespace zelvo
