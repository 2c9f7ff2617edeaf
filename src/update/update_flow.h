#pragma once
// Puts the update steps in their order: the full update and the launcher-only update. The two
// documents are the caller's (the controller keeps them for the run) and must outlive the flow.
#include <optional>

#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

class UpdateFlow {
public:
    static UpdateFlow Begin(const UpdateContext& ctx, const GlobalConfig& cfg, const UpdateManifest& manifest);

    // Plans the release first (PlanRelease): one that cannot be planned is refused before the
    // first step.
    void BeginUpdateAsync(const UpdateStatusHandler& updateHandler);
    void BeginUpdateOnlyLauncherAsync(const UpdateStatusHandler& updateHandler);

    // The launch decision's two questions. The release is current when the installed record
    // (`installed`, as the start read it) names the channel's version (letter case aside) and
    // its start target exists.
    bool IsNeedToUpdateAsync(const std::optional<UpdateManifest>& installed);
    bool IsNeedToUpdateLauncherAsync();

    // With the release current: whether its desktop integration was completed, and, when a run
    // was cut short before that, its completion (the launcher copy, the uninstall entry and the
    // shortcuts; nothing downloaded, no pauses).
    bool IsDesktopIntegrationComplete();
    void CompleteDesktopIntegration();

    // Set when a newer launcher was staged: the run ends with the launcher replacement.
    bool IsRequiredReloadLauncherAfterUpdate = false;

    const UpdateContext& ctx;
    const GlobalConfig& cfg;
    const UpdateManifest& manifest;

private:
    UpdateFlow(const UpdateContext& ctx, const GlobalConfig& cfg, const UpdateManifest& manifest);
};

}  // namespace zelvo
