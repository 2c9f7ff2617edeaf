#pragma once
// The steps of an update run under one name, each forwarding to its step function in
// update/steps/. For callers that run a step on its own (tests, tools); the update flow calls
// the steps directly with the release plan it made. Steps that carry out the release make its
// plan on first use, so a release that cannot be planned is refused before the step begins.
#include <optional>

#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/steps/launcher_self_update.h"  // StartLauncherReplacement
#include "update/update_context.h"

namespace zelvo {

class DownloadManager {
public:
    DownloadManager(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest);

    const ReleasePlan& Plan() const;

    void DownloadReleaseAsync(const UpdateStatusHandler& updateStatus);
    void ValidateZelvoIsNotRunningAsync();
    void InstallReleaseAsync(const UpdateStatusHandler& updateStatus);
    void ExecutePostInstallHooks(const UpdateStatusHandler& updateStatus);
    void TryRemoveOldInstallation(const UpdateStatusHandler& updateStatus);
    void WriteCurrentManifest();

    bool EnsureShortLinkToApp(const UpdateStatusHandler& updateStatus);
    bool CreateShortcuts();
    void RegisterApplicationInWindows(bool enabled);
    void RecordDesktopIntegration();
    bool IsDesktopIntegrationRecorded() const;

    bool IsRequiredUpdateLauncher();
    bool SelfUpdateIfNeededAsync(const UpdateStatusHandler& updateStatus);
    void SelfCopyIfNeededAsync();

private:
    const UpdateContext& ctx_;
    GlobalConfig cfg_;
    UpdateManifest manifest_;
    mutable std::optional<ReleasePlan> plan_;
};

}  // namespace zelvo
