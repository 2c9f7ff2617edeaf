#pragma once
// Launcher self-update: the launcher question, staging of a new launcher and the copy of a setup
// program into the root folder. The hand-over to the replacement script at the end of a run is
// update/launcher_replacement.h.
#include "config/zelvo_folders.h"
#include "documents/global_config.h"
#include "update/run_inputs.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

// Whether the program runs from the root folder and, there, whether its hash differs from the
// published one (logged either way). Throws InvalidDataError when the document names no hash.
LauncherPlan PlanLauncher(const UpdateContext& ctx, const GlobalConfig& cfg);
// Stages the newer launcher when `launcher` is outdated; true when it did (the run then ends
// with the launcher replacement).
bool SelfUpdateIfNeededAsync(const UpdateContext& ctx, const LauncherPlan& launcher,
                             const UpdateStatusHandler& updateStatus);
// A setup program run from elsewhere copies itself into the root folder as the launcher.
void SelfCopyIfNeededAsync(const UpdateContext& ctx);

}  // namespace zelvo
