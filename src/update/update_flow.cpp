#include "update/update_flow.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "common/log.h"
#include "common/text.h"
#include "update/client_start.h"
#include "update/release_plan.h"
#include "update/steps/desktop_integration.h"
#include "update/steps/download_phase.h"
#include "update/steps/installation_record.h"
#include "update/steps/launcher_self_update.h"
#include "update/steps/not_running_check.h"
#include "update/steps/old_release_removal.h"
#include "update/steps/post_install_hooks.h"
#include "update/steps/release_install.h"

namespace zelvo {

UpdateFlow::UpdateFlow(const UpdateContext& ctx, const GlobalConfig& cfg, const UpdateManifest& manifest)
    : ctx(ctx), cfg(cfg), manifest(manifest) {}

UpdateFlow UpdateFlow::Begin(const UpdateContext& ctx, const GlobalConfig& cfg, const UpdateManifest& manifest) {
    return UpdateFlow(ctx, cfg, manifest);
}

namespace {

// The launcher copy, the uninstall entry and the shortcuts, then the record that they are done;
// with a window (`status`) the shortcut step is shown. A shortcut that failed (logged) leaves
// the record unwritten, so the next start makes it again.
void IntegrateWithDesktop(const UpdateContext& ctx, const std::string& version, const UpdateStatusHandler* status) {
    SelfCopyIfNeededAsync(ctx);
    RegisterApplicationInWindows(ctx, true);
    const bool shortcutsMade = status ? EnsureShortLinkToApp(ctx, *status) : CreateShortcuts(ctx);
    if (!shortcutsMade) {
        Log().warn("desktop integration of {version} is incomplete (a shortcut was not made); it is tried again at "
                   "the next start",
                   fmt::arg("version", version));
        return;
    }
    RecordDesktopIntegration(ctx, version);
}

}  // namespace

// The order matters: nothing is downloaded while the client runs; every package is verified
// before the version folder is touched; the old release is looked up in the installed-manifest
// file before that file names the new one; the shortcuts point at the launcher copy.
// Leftovers of interrupted runs were swept at this start, under the installation lock the
// run still holds: no other launcher writes into the root folder meanwhile, so however long the
// run takes, nothing of a process that is gone appears there to sweep again.
void UpdateFlow::BeginUpdateAsync(const UpdateStatusHandler& updateHandler) {
    const ReleasePlan plan = PlanRelease(ctx.folders, cfg, manifest, ctx.channel);
    const std::optional<UpdateManifest> installed = ctx.folders.ReadManifestAsync();
    Log().info("updating to version {version}, installed: {installed}", fmt::arg("version", plan.version),
               fmt::arg("installed", installed && installed->Version ? *installed->Version : std::string("none")));
    // Each step begins at a boundary where a cancelled run (the window was closed) stops.
    const auto step = [this](auto&& run) {
        ctx.ThrowIfCancelled();
        run();
    };
    // How long a step took, for the line at the end.
    const auto timed = [](auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    step([&] { ValidateZelvoIsNotRunningAsync(); });
    DownloadTimes downloads;
    step([&] { downloads = DownloadReleaseAsync(ctx, plan, updateHandler); });
    step([&] { IsRequiredReloadLauncherAfterUpdate = SelfUpdateIfNeededAsync(ctx, cfg, updateHandler); });
    const auto unpack = timed([&] { step([&] { InstallReleaseAsync(ctx, plan, updateHandler); }); });
    const auto hooks = timed([&] { step([&] { ExecutePostInstallHooks(ctx, plan, updateHandler); }); });
    const auto removal = timed([&] { step([&] { TryRemoveOldInstallation(ctx, plan, installed, updateHandler); }); });
    const auto integration = timed([&] {
        step([&] { WriteCurrentManifest(ctx.folders, manifest); });
        // Recorded as installed: what follows belongs to this release and is finished even when
        // the window is closed now.
        IntegrateWithDesktop(ctx, plan.version, &updateHandler);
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
    ValidateZelvoIsNotRunningAsync();
    IsRequiredReloadLauncherAfterUpdate = SelfUpdateIfNeededAsync(ctx, cfg, updateHandler);
    updateHandler.stepAction()(UpdateStepKind::Complete);
}

bool UpdateFlow::IsNeedToUpdateAsync(const std::optional<UpdateManifest>& installed) {
    if (!installed) {
        Log().info("Manifest is not found, update is required");
        return true;
    }
    // A record without a version cannot show the release to be current.
    if (!installed->Version) return true;
    if (!text::EqualsIgnoreCase(*installed->Version, manifest.Version.value_or(""))) return true;
    // The record names the release, but only a release whose start target is there is usable:
    // a run cut short after the old folder went (a kill, a full disk) can leave the record
    // naming a folder that no longer exists. Such a release is installed again.
    const std::filesystem::path start = CreateProcStartInfo(manifest, ctx.folders.RootPath()).file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(start, ec)) {
        Log().info("The start target {path} of the installed release {version} is missing, update is required",
                   fmt::arg("path", text::PathText(start)), fmt::arg("version", *installed->Version));
        return true;
    }
    return false;
}

bool UpdateFlow::IsNeedToUpdateLauncherAsync() { return IsRequiredUpdateLauncher(ctx, cfg); }

bool UpdateFlow::IsDesktopIntegrationComplete() {
    return IsDesktopIntegrationRecorded(ctx, manifest.Version.value_or(""));
}

void UpdateFlow::CompleteDesktopIntegration() {
    Log().info("desktop integration of {version} was not completed, completing it...",
               fmt::arg("version", manifest.Version.value_or("")));
    IntegrateWithDesktop(ctx, manifest.Version.value_or(""), nullptr);
}

}  // namespace zelvo
