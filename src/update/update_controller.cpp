#include "update/update_controller.h"

#include <chrono>
#include <exception>

#include "common/errors.h"
#include "common/log.h"
#include "config/manifest_fetch.h"
#include "update/client_start.h"
#include "update/launcher_swap.h"
#include "update/self_location.h"
#include "update/update_flow.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// A document that was the JSON literal null fails where it is first used.
template <class T>
T Required(std::optional<T> document, const char* what) {
    if (!document) throw InvalidDataError(std::string("the ") + what + " is null");
    return std::move(*document);
}

RunOutcome Failure(const char* message) {
    const std::exception_ptr failure = std::current_exception();
    LogFailure(message, failure);
    return RunOutcome{RunOutcome::Kind::Failed, {}, FullText(failure)};
}

RunOutcome Cancelled() {
    Log().info("update cancelled, the window was closed");
    return RunOutcome{RunOutcome::Kind::Cancelled, {}, {}};
}

}  // namespace

UpdateController::UpdateController(const UpdateContext& ctx) : ctx_(ctx), guard_(ctx) {}

LaunchDecision UpdateController::StartInstalled(std::optional<GlobalConfig> cfg, UpdateManifest installed) {
    cfg_ = std::move(cfg);
    manifest_ = std::move(installed);
    return LaunchDecision::StartClient;
}

LaunchDecision UpdateController::Decide() { return Decide(InstalledRecord::Read(ctx_.folders)); }

LaunchDecision UpdateController::Decide(const InstalledRecord& installed) {
    auto globalCfg = GlobalConfig::FetchGlobalConfigAsync(ctx_.Documents(), ctx_.bootstrapHost, ctx_.trustedKeys,
                                                          guard_.Claims(SignedDocument::Bootstrap));
    // An older signed document is never acted on: the intact installed release starts instead.
    if (auto intact = guard_.InstalledInsteadOf(SignedDocument::Bootstrap, installed))
        return StartInstalled(std::move(globalCfg), std::move(*intact));
    guard_.Accept(SignedDocument::Bootstrap);
    auto lastManifest = FetchLatestManifestAsync(ctx_.Documents(), Required(globalCfg, "bootstrap configuration"),
                                                 ctx_.channel, ctx_.trustedKeys,
                                                 guard_.Claims(SignedDocument::ReleaseManifest));
    if (auto intact = guard_.InstalledInsteadOf(SignedDocument::ReleaseManifest, installed))
        return StartInstalled(std::move(globalCfg), std::move(*intact));
    cfg_ = Required(std::move(globalCfg), "bootstrap configuration");
    manifest_ = Required(std::move(lastManifest), "release manifest");

    const StagedLauncherSwap swap = SwapInStagedLauncher(ctx_.folders, *cfg_);
    if (swap == StagedLauncherSwap::Swapped && RunsFromRootFolder(ctx_.ownFile, ctx_.folders.RootPath())) {
        Log().info("the launcher was swapped, starting it...");
        return LaunchDecision::RestartLauncher;
    }

    auto flow = UpdateFlow::Begin(ctx_, *cfg_, *manifest_);
    Log().info("Begin update flow");
    if (flow.IsNeedToUpdateAsync(installed.Manifest())) {
        Log().info("Required to update, launch...");
        return LaunchDecision::FullUpdate;
    }
    // A launcher that could not be swapped is not staged again at every start: the client
    // starts, and the swap is tried again at the next one.
    if (swap != StagedLauncherSwap::Failed && flow.IsNeedToUpdateLauncherAsync()) {
        Log().info("Required to update self, launch...");
        return LaunchDecision::LauncherUpdate;
    }
    if (!flow.IsDesktopIntegrationComplete()) {
        // A repair of shortcuts or the uninstall entry must not keep the user from the client;
        // it is tried again at the next start.
        try {
            flow.CompleteDesktopIntegration();
        } catch (...) {
            LogFailure("desktop integration not completed", std::current_exception());
        }
    }
    guard_.Accept(SignedDocument::ReleaseManifest);
    Log().info("No need to update, launch app...");
    return LaunchDecision::StartClient;
}

platform::ShellStartInfo UpdateController::ClientStart() const {
    return CreateProcStartInfo(*manifest_, ctx_.folders.RootPath());
}

RunOutcome UpdateController::Run(LaunchDecision decision, UpdateObserver& observer) {
    bool replaceLauncher = false;
    try {
        ctx_.Pause(1s);
        auto flow = UpdateFlow::Begin(ctx_, *cfg_, *manifest_);
        const UpdateStatusHandler handler = HandlerFor(observer);
        if (decision == LaunchDecision::LauncherUpdate) {
            flow.BeginUpdateOnlyLauncherAsync(handler);
        } else {
            flow.BeginUpdateAsync(handler);
        }
        replaceLauncher = flow.IsRequiredReloadLauncherAfterUpdate;
        guard_.Accept(SignedDocument::ReleaseManifest);
        ctx_.Pause(1s);
    } catch (const RunCancelled&) {
        return Cancelled();
    } catch (...) {
        if (!ctx_.IsCancelled()) return Failure("failed update");
        // A failure once the window is closed (a retry loop whose pauses no longer wait runs
        // out of attempts) is logged, but the user who closed the window gets no crash box.
        LogFailure("failed update after the window was closed", std::current_exception());
        return Cancelled();
    }

    try {
        if (replaceLauncher) {
            Log().info("IsRequiredReloadLauncherAfterUpdate flagged, run script for replace launcher...");
            return RunOutcome{RunOutcome::Kind::ReplaceLauncher, {}, {}};
        }
        Log().info("every is ok, launch app...");
        return RunOutcome{RunOutcome::Kind::StartClient, ClientStart(), {}};
    } catch (...) {
        return Failure("failed to run after install");
    }
}

}  // namespace zelvo
