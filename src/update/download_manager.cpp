#include "update/download_manager.h"

#include <utility>

#include "update/steps/desktop_integration.h"
#include "update/steps/download_phase.h"
#include "update/steps/installation_record.h"
#include "update/steps/launcher_self_update.h"
#include "update/steps/not_running_check.h"
#include "update/steps/old_release_removal.h"
#include "update/steps/post_install_hooks.h"
#include "update/steps/release_install.h"

namespace zelvo {

DownloadManager::DownloadManager(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest)
    : ctx_(ctx), cfg_(std::move(cfg)), manifest_(std::move(manifest)) {}

const ReleasePlan& DownloadManager::Plan() const {
    if (!plan_) plan_ = PlanRelease(ctx_.folders, cfg_, manifest_, ctx_.channel);
    return *plan_;
}

void DownloadManager::DownloadReleaseAsync(const UpdateStatusHandler& s) { zelvo::DownloadReleaseAsync(ctx_, Plan(), s); }
void DownloadManager::ValidateZelvoIsNotRunningAsync() { zelvo::ValidateZelvoIsNotRunningAsync(); }
void DownloadManager::InstallReleaseAsync(const UpdateStatusHandler& s) { zelvo::InstallReleaseAsync(ctx_, Plan(), s); }
void DownloadManager::ExecutePostInstallHooks(const UpdateStatusHandler& s) {
    zelvo::ExecutePostInstallHooks(ctx_, Plan(), s);
}
void DownloadManager::TryRemoveOldInstallation(const UpdateStatusHandler& s) {
    zelvo::TryRemoveOldInstallation(ctx_, Plan(), ctx_.folders.ReadManifestAsync(), s);
}
void DownloadManager::WriteCurrentManifest() { zelvo::WriteCurrentManifest(ctx_.folders, manifest_); }

bool DownloadManager::EnsureShortLinkToApp(const UpdateStatusHandler& s) { return zelvo::EnsureShortLinkToApp(ctx_, s); }
bool DownloadManager::CreateShortcuts() { return zelvo::CreateShortcuts(ctx_); }
void DownloadManager::RegisterApplicationInWindows(bool enabled) { zelvo::RegisterApplicationInWindows(ctx_, enabled); }
void DownloadManager::RecordDesktopIntegration() {
    zelvo::RecordDesktopIntegration(ctx_, manifest_.Version.value_or(""));
}
bool DownloadManager::IsDesktopIntegrationRecorded() const {
    return zelvo::IsDesktopIntegrationRecorded(ctx_, manifest_.Version.value_or(""));
}

bool DownloadManager::IsRequiredUpdateLauncher() { return zelvo::IsRequiredUpdateLauncher(ctx_, cfg_); }
bool DownloadManager::SelfUpdateIfNeededAsync(const UpdateStatusHandler& s) {
    return zelvo::SelfUpdateIfNeededAsync(ctx_, cfg_, s);
}
void DownloadManager::SelfCopyIfNeededAsync() { zelvo::SelfCopyIfNeededAsync(ctx_); }

}  // namespace zelvo
