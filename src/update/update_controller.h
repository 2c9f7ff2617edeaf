#pragma once
// One run of the program, headless: fetches the bootstrap document and the channel's release
// manifest, makes the launch decision, runs the full or launcher-only update with its pauses
// and reports to an observer, and returns what the program is to do next. Never touches a UI
// toolkit: the window, when there is one, is only an observer.
#include <optional>
#include <string>

#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "platform/process.h"
#include "update/installed_record.h"
#include "update/replay_guard.h"
#include "update/status/update_observer.h"
#include "update/update_context.h"

namespace zelvo {

enum class LaunchDecision {
    StartClient,     // release and launcher current: start the client, no window
    FullUpdate,      // the release differs or nothing is installed
    LauncherUpdate,  // only the launcher is out of date
    RestartLauncher, // a staged launcher was swapped in at this start: hand over to it
};

struct RunOutcome {
    enum class Kind {
        StartClient,      // start the chat client with `startInfo`
        ReplaceLauncher,  // a newer launcher was staged: hand over to the replacement script
        Failed,           // `failure` holds the full text for the crash box
        Cancelled,        // the user closed the window: end without a box
    };
    Kind kind = Kind::Failed;
    platform::ShellStartInfo startInfo;
    std::string failure;
};

class UpdateController {
public:
    explicit UpdateController(const UpdateContext& ctx);

    // Fetches both documents and answers the launch questions over `installed`, the record as
    // the start read it under the installation lock. Throws on any failure (the caller shows
    // it in the crash box, unlogged).
    LaunchDecision Decide(const InstalledRecord& installed);
    // The same over the record as it is on disk now.
    LaunchDecision Decide();

    // The chat client's start of the fetched release. Throws when the manifest cannot say it.
    platform::ShellStartInfo ClientStart() const;

    // The update `decision` asked for: one second's pause, the release checked, the flow with
    // its events to `observer`, another second's pause. Failures are logged and returned, not
    // thrown. Call after Decide, on any thread.
    RunOutcome Run(LaunchDecision decision, UpdateObserver& observer);

    const GlobalConfig& Config() const { return *cfg_; }
    const UpdateManifest& Manifest() const { return *manifest_; }

private:
    // An older signed document with an intact installation: the installed release is started.
    LaunchDecision StartInstalled(std::optional<GlobalConfig> cfg, UpdateManifest installed);

    const UpdateContext& ctx_;
    ReplayGuard guard_;
    std::optional<GlobalConfig> cfg_;
    std::optional<UpdateManifest> manifest_;
};

}  // namespace zelvo
