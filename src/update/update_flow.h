#pragma once
// Puts the update steps in their order: the full update and the launcher-only update.
#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "ui/status/update_status_handler.h"

namespace zelvo {

class UpdateFlow {
public:
    static UpdateFlow Begin(GlobalConfig cfg, UpdateManifest manifest);

    void BeginUpdateAsync(const UpdateStatusHandler& updateHandler);
    void BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& updateHandler);

    // The launch decision's two questions.
    bool IsNeedToUpdateAsync();
    bool IsNeedToUpdateLauncherAsync();

    // Starts the launcher-replacement script, closes the log and ends the process with 0.
    [[noreturn]] void RunSelfUpdateNow();

    bool IsRequiredReloadLauncherAfterUpdate = false;

    const GlobalConfig cfg;
    const UpdateManifest manifest;

private:
    UpdateFlow(GlobalConfig cfg, UpdateManifest manifest);
};

}  // namespace zelvo
