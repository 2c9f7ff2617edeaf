#pragma once
// What a start decided, as one value: the checked documents, the installed record as the start
// read it, the release plan (only for a full update) and the launcher plan. The update run and
// every step read only this; nothing in it is worked out again.
#include <exception>
#include <optional>
#include <string>

#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "platform/process.h"
#include "update/installed_record.h"
#include "update/release_plan.h"

namespace zelvo {

class UpdateContext;

enum class LaunchDecision {
    StartClient,     // release and launcher current: start the client, no window
    FullUpdate,      // the release differs or nothing is installed
    LauncherUpdate,  // only the launcher is out of date
    RestartLauncher, // a staged launcher was swapped in at this start: hand over to it
};

// The launcher question, asked once per start.
struct LauncherPlan {
    bool runsFromRoot = false;  // the program is the installed launcher (else a setup program)
    bool outdated = false;      // it runs from the root folder and its hash differs from the published one
    std::string expectedHash;   // the published hash, without "sha256:"; set when it runs from the root folder
    std::string url;            // where the published launcher is fetched from; set when outdated
    std::optional<std::int64_t> size;  // its bytes, when the bootstrap document gives them
};

struct RunInputs {
    LaunchDecision decision = LaunchDecision::StartClient;
    InstalledRecord installed;
    // The checked documents; the bootstrap document is absent when an older one made the start
    // fall back to the installed release.
    std::optional<GlobalConfig> cfg;
    std::optional<UpdateManifest> manifest;
    // The client this start ends with: the installed release's for a start that needs no update,
    // the planned release's after a full update.
    platform::ShellStartInfo clientStart;
    // Full update only: the release plan, or the reason the manifest cannot be planned (thrown
    // by the run, so the window shows it like any failure of the run).
    std::optional<ReleasePlan> release;
    std::exception_ptr releaseRefusal;
    LauncherPlan launcher;
    // A start with the release current whose desktop integration was not recorded as complete:
    // it is completed once the client has started (subject to the back-off of desktop_repair.h).
    bool completeDesktopIntegration = false;

    // The plan of a full update; throws the refusal when the release could not be planned.
    const ReleasePlan& Release() const;
    const GlobalConfig& Config() const;
    const UpdateManifest& Manifest() const;
};

// The inputs of a full update from `cfg` to `manifest` over `installed`: the release planned
// (a refusal is kept, not thrown) and the launcher question answered.
RunInputs FullUpdateInputs(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest,
                           InstalledRecord installed = {});

}  // namespace zelvo
