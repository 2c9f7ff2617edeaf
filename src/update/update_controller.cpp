#include "update/update_controller.h"

#include <chrono>
#include <exception>

#include "common/errors.h"
#include "common/log.h"
#include "documents/manifest_fetch.h"
#include "update/client_start.h"
#include "update/launcher_swap.h"
#include "update/self_location.h"
#include "update/steps/desktop_integration.h"
#include "update/steps/launcher_self_update.h"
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

// An older signed document with an intact installation: the installed release is started.
RunInputs StartInstalled(InstalledRecord installed, platform::ShellStartInfo start) {
    RunInputs inputs;
    inputs.installed = std::move(installed);
    inputs.clientStart = std::move(start);
    return inputs;
}

}  // namespace

UpdateController::UpdateController(const UpdateContext& ctx) : ctx_(ctx), guard_(ctx) {}

RunInputs UpdateController::Decide(InstalledRecord installed) {
    // An expired document (or one from the future, or not the named manifest) is never installed
    // from; an installation that is intact still starts.
    std::optional<platform::ShellStartInfo> despite;
    const auto unlessRefused = [&](auto fetch) -> decltype(fetch()) {
        try {
            return fetch();
        } catch (const DocumentRefusedError& e) {
            despite = guard_.InstalledDespite(e, installed);
            if (!despite) throw;
            return {};
        }
    };
    auto globalCfg = unlessRefused([&] {
        return GlobalConfig::FetchGlobalConfigAsync(ctx_.Documents(), ctx_.bootstrapHost, ctx_.trustedKeys,
                                                    guard_.Claims(SignedDocument::Bootstrap));
    });
    if (despite) return StartInstalled(std::move(installed), std::move(*despite));
    // An older signed document is never acted on: the intact installed release starts instead.
    const std::int64_t namedGeneration =
        globalCfg && globalCfg->Self ? globalCfg->Self->TrustGeneration.value_or(0) : 0;
    if (auto intact = guard_.InstalledInsteadOf(SignedDocument::Bootstrap, installed, namedGeneration))
        return StartInstalled(std::move(installed), std::move(*intact));
    guard_.Accept(SignedDocument::Bootstrap);
    GlobalConfig cfg = Required(std::move(globalCfg), "bootstrap configuration");
    auto lastManifest = unlessRefused([&] {
        return FetchLatestManifestAsync(ctx_.Documents(), cfg, ctx_.channel, ctx_.trustedKeys,
                                        guard_.Claims(SignedDocument::ReleaseManifest));
    });
    if (despite) return StartInstalled(std::move(installed), std::move(*despite));
    if (auto intact = guard_.InstalledInsteadOf(SignedDocument::ReleaseManifest, installed))
        return StartInstalled(std::move(installed), std::move(*intact));
    UpdateManifest manifest = Required(std::move(lastManifest), "release manifest");

    const StagedLauncherSwap swap = SwapInStagedLauncher(ctx_.folders, cfg);
    if (swap == StagedLauncherSwap::Swapped && RunsFromRootFolder(ctx_.ownFile, ctx_.folders.RootFolder())) {
        Log().info("the launcher was swapped, starting it...");
        RunInputs inputs;
        inputs.decision = LaunchDecision::RestartLauncher;
        return inputs;
    }

    Log().info("Begin update flow");
    std::optional<platform::ShellStartInfo> current =
        CurrentClientStart(installed.Manifest(), manifest, ctx_.folders.RootFolder());
    if (!current) {
        Log().info("Required to update, launch...");
        return FullUpdateInputs(ctx_, std::move(cfg), std::move(manifest), std::move(installed));
    }

    RunInputs inputs;
    inputs.installed = std::move(installed);
    inputs.clientStart = std::move(*current);
    inputs.launcher = PlanLauncher(ctx_, cfg);
    inputs.cfg = std::move(cfg);
    inputs.manifest = std::move(manifest);
    // A launcher that could not be swapped is not staged again at every start: the client
    // starts, and the swap is tried again at the next one.
    if (swap != StagedLauncherSwap::Failed && inputs.launcher.outdated) {
        Log().info("Required to update self, launch...");
        inputs.decision = LaunchDecision::LauncherUpdate;
        return inputs;
    }
    const std::string version = inputs.manifest->Version.value_or("");
    if (!IsDesktopIntegrationRecorded(ctx_, version)) {
        // A repair of shortcuts or the uninstall entry must not keep the user from the client;
        // it is tried again at the next start.
        try {
            UpdateFlow(ctx_, inputs).CompleteDesktopIntegration();
        } catch (...) {
            LogFailure("desktop integration not completed", std::current_exception());
        }
    }
    guard_.Accept(SignedDocument::ReleaseManifest);
    Log().info("No need to update, launch app...");
    inputs.decision = LaunchDecision::StartClient;
    return inputs;
}

RunOutcome UpdateController::Run(const RunInputs& inputs, const UpdateStatusHandler& status) {
    bool replaceLauncher = false;
    try {
        ctx_.Pause(1s);
        UpdateFlow flow(ctx_, inputs);
        if (inputs.decision == LaunchDecision::LauncherUpdate) {
            flow.BeginUpdateOnlyLauncherAsync(status);
        } else {
            flow.BeginUpdateAsync(status);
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

    if (replaceLauncher) {
        Log().info("IsRequiredReloadLauncherAfterUpdate flagged, run script for replace launcher...");
        return RunOutcome{RunOutcome::Kind::ReplaceLauncher, {}, {}};
    }
    Log().info("every is ok, launch app...");
    return RunOutcome{RunOutcome::Kind::StartClient, inputs.clientStart, {}};
}

}  // namespace zelvo
