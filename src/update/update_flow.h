#pragma once
// Puts the update steps in their order: the full update and the launcher-only update, each over
// one DownloadManager made for the run from the start's inputs (which must outlive the flow).
#include "update/run_inputs.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

class UpdateFlow {
public:
    UpdateFlow(const UpdateContext& ctx, const RunInputs& inputs);

    // Throws the release's refusal first when it could not be planned: nothing is done.
    void BeginUpdateAsync(const UpdateStatusHandler& updateHandler);
    void BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& updateHandler);

    // With the release current and its desktop integration not recorded as complete (a run cut
    // short before that): the launcher copy, the uninstall entry and the shortcuts, nothing
    // downloaded, no pauses.
    void CompleteDesktopIntegration();

    // Set when a newer launcher was staged: the run ends with the launcher replacement.
    bool IsRequiredReloadLauncherAfterUpdate = false;

private:
    const UpdateContext& ctx_;
    const RunInputs& inputs_;
};

}  // namespace zelvo
