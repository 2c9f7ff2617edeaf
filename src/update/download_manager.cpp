/*
 * Forwards the steps of one update run to free functions of the same names, giving each the stored
 * context and the part of the inputs it needs. The release being installed and the record of the
 * one already there both come from those inputs. Only the desktop step has logic of its own: it
 * chains several functions and records how they ended.
 */
#include "update/download_manager.h"

#include <chrono>

#include "common/log.h"
#include "update/steps/desktop_integration.h"
#include "update/steps/desktop_repair.h"
#include "update/steps/installation_record.h"
#include "update/steps/launcher_self_update.h"
#include "update/steps/not_running_check.h"
#include "update/steps/old_release_removal.h"
#include "update/steps/post_install_hooks.h"
#include "update/steps/release_install.h"
#include "update/steps/space_check.h"

namespace zelvo {

DownloadManager::DownloadManager(const UpdateContext& ctx, const RunInputs& inputs) : ctx_(ctx), inputs_(inputs) {}

// The zelvo:: prefix reaches the free function; without it the name would find this member, which
// would call itself without end.
void DownloadManager::ValidateZelvoIsNotRunningAsync() { zelvo::ValidateZelvoIsNotRunningAsync(); }

DownloadTimes DownloadManager::DownloadReleaseAsync(const UpdateStatusHandler& s) {
    return zelvo::DownloadReleaseAsync(ctx_, inputs_.Release(), s);
}

void DownloadManager::CheckSpaceForUnpacking() { zelvo::CheckSpaceForUnpacking(ctx_, inputs_.Release()); }

void DownloadManager::InstallReleaseAsync(const UpdateStatusHandler& s) {
    zelvo::InstallReleaseAsync(ctx_, inputs_.Release(), s);
}

void DownloadManager::ExecutePostInstallHooks(const UpdateStatusHandler& s) {
    zelvo::ExecutePostInstallHooks(ctx_, inputs_.Release(), s);
}

// The record as the start read it: nothing between the start and this step writes it, and the
// run holds the installation lock.
void DownloadManager::TryRemoveOldInstallation(const UpdateStatusHandler& s) {
    // Manifest() rethrows the failure of a record that could not be read, so this step then throws
    // before anything is removed.
    zelvo::TryRemoveOldInstallation(ctx_, inputs_.Release(), inputs_.installed.Manifest(), s);
}

void DownloadManager::WriteCurrentManifest() { zelvo::WriteCurrentManifest(ctx_.folders, inputs_.Manifest()); }

bool DownloadManager::SelfUpdateIfNeededAsync(const UpdateStatusHandler& s) {
    return zelvo::SelfUpdateIfNeededAsync(ctx_, inputs_.launcher, s);
}

void DownloadManager::SelfCopyIfNeededAsync() { zelvo::SelfCopyIfNeededAsync(ctx_); }

void DownloadManager::IntegrateWithDesktop(const UpdateStatusHandler* status) {
    const std::string version = inputs_.Manifest().Version.value_or("");
    SelfCopyIfNeededAsync();
    RegisterApplicationInWindows(ctx_);
    const bool shortcutsMade = status ? EnsureShortLinkToApp(ctx_, *status) : CreateShortcuts(ctx_);
    // A failed shortcut ends the step here with the version and time noted, so neither the success
    // record nor the clearing of the retry below can follow it.
    if (!shortcutsMade) return RecordDesktopFailure(ctx_, version, std::chrono::system_clock::now());
    RecordDesktopIntegration(ctx_, version);
    ClearDesktopRetry(ctx_);
}

}  // namespace zelvo
