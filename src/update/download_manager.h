#pragma once
// The steps of one update run, made once per run by the update flow over the start's inputs
// (held by reference: they outlive the run). Each operation is one step of update/steps/,
// awaited by the caller one at a time.
#include "update/run_inputs.h"
#include "update/steps/download_phase.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

class DownloadManager {
public:
    DownloadManager(const UpdateContext& ctx, const RunInputs& inputs);

    void ValidateZelvoIsNotRunningAsync();
    DownloadTimes DownloadReleaseAsync(const UpdateStatusHandler& updateStatus);
    void CheckSpaceForUnpacking();
    void InstallReleaseAsync(const UpdateStatusHandler& updateStatus);
    void ExecutePostInstallHooks(const UpdateStatusHandler& updateStatus);
    void TryRemoveOldInstallation(const UpdateStatusHandler& updateStatus);
    void WriteCurrentManifest();

    bool IsRequiredUpdateLauncher() const { return inputs_.launcher.outdated; }
    bool SelfUpdateIfNeededAsync(const UpdateStatusHandler& updateStatus);
    void SelfCopyIfNeededAsync();

    // The launcher copy, the uninstall entry and the shortcuts, then the record that they are
    // done; with a window (`status`) the shortcut step is shown. A shortcut that failed (logged)
    // leaves the record unwritten, so the next start makes it again.
    void IntegrateWithDesktop(const UpdateStatusHandler* status);

private:
    const UpdateContext& ctx_;
    const RunInputs& inputs_;
};

}  // namespace zelvo
