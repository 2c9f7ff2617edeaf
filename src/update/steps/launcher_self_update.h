#pragma once
// Launcher self-update: the hash check, staging of a new launcher, the copy of a setup program
// into the root folder, and the hand-over to the replacement script at the end of a run.
#include "config/install_layout.h"
#include "documents/global_config.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

// True when the program runs from the root folder and its hash differs from the published one.
bool IsRequiredUpdateLauncher(const UpdateContext& ctx, const GlobalConfig& cfg);
// Stages a newer launcher when one is needed; true when it did (the run then ends with the
// launcher replacement).
bool SelfUpdateIfNeededAsync(const UpdateContext& ctx, const GlobalConfig& cfg, const UpdateStatusHandler& updateStatus);
// A setup program run from elsewhere copies itself into the root folder as the launcher.
void SelfCopyIfNeededAsync(const UpdateContext& ctx);

// Starts the launcher-replacement script for the staged launcher; the caller then ends the
// process (the script waits for it) by returning from main.
void StartLauncherReplacement(const InstallLayout& folders);

}  // namespace zelvo
