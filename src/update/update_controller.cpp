#include "update/update_controller.h"

#include <chrono>
#include <exception>

#include "common/errors.h"
#include "common/log.h"
#include "documents/endpoint_urls.h"
#include "documents/manifest_fetch.h"
#include "documents/prefetch_plan.h"
#include "update/client_start.h"
#include "update/fetch_hint_file.h"
#include "update/launcher_swap.h"
#include "update/rollout_selection.h"
#include "update/self_location.h"
#include "update/steps/desktop_integration.h"
#include "update/steps/desktop_repair.h"
#include "update/steps/launcher_self_update.h"
#include "update/steps/package_download.h"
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
    return RunOutcome{RunOutcome::Kind::Failed, {}, FullText(failure), {}};
}

RunOutcome Cancelled() {
    Log().info("update cancelled, the window was closed");
    return RunOutcome{RunOutcome::Kind::Cancelled, {}, {}, {}};
}

// What stays once a run has ended: after a successful one its release alone; otherwise the
// installed release, and the packages of the one the run was installing (the next start needs
// them), but not its folder, which a failed run may have left half-written.
KeptReleases KeptAfter(const RunInputs& ran, bool succeeded) {
    KeptReleases kept;
    if (succeeded && ran.release) {
        kept.known = true;
        kept.AddFolder(*ran.release);
    } else {
        kept = KeptReleases::Installed(ran.installed);
    }
    if (ran.release) kept.AddPackages(*ran.release);
    return kept;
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
    const bool signatures = !ctx_.trustedKeys.empty();
    FetchHintFile hintFile(ctx_.folders.RootFolder());
    const FetchHints hints = UsableHints(hintFile.For(ctx_.bootstrapHost, ctx_.channel));
    // Kept with the controller: a guess still running when the decision is made is abandoned
    // after the client started, not before.
    prefetch_ = std::make_unique<DocumentPrefetch>(ctx_.Documents());
    DocumentPrefetch& documents = *prefetch_;
    const auto logRoundTrips = [&] {
        Log().debug("the documents took {trips} round trip(s) of requests, {requests} requests",
                    fmt::arg("trips", documents.RoundTrips()), fmt::arg("requests", documents.Requests()));
    };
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

    AskDocumentsTogether(documents, ctx_.bootstrapHost, ctx_.channel, hints, signatures);
    auto globalCfg = unlessRefused([&] {
        return GlobalConfig::FetchGlobalConfigAsync(documents, ctx_.bootstrapHost, ctx_.trustedKeys,
                                                    guard_.Claims(SignedDocument::Bootstrap));
    });
    if (despite) {
        logRoundTrips();
        return StartInstalled(std::move(installed), std::move(*despite));
    }
    // An older signed document is never acted on: the intact installed release starts instead.
    const std::int64_t namedGeneration =
        globalCfg && globalCfg->Self ? globalCfg->Self->TrustGeneration.value_or(0) : 0;
    if (auto intact = guard_.InstalledInsteadOf(SignedDocument::Bootstrap, installed, namedGeneration)) {
        logRoundTrips();
        return StartInstalled(std::move(installed), std::move(*intact));
    }
    guard_.Accept(SignedDocument::Bootstrap);
    GlobalConfig cfg = Required(std::move(globalCfg), "bootstrap configuration");
    AskManifestAt(documents, ManifestAddress(cfg, ctx_.channel), ctx_.channel,
                  SnapshotHash(cfg, ctx_.channel).value_or(hints.manifestSha256), signatures);
    auto lastManifest = unlessRefused([&] {
        return FetchLatestManifestAsync(documents, cfg, ctx_.channel, ctx_.trustedKeys,
                                        guard_.Claims(SignedDocument::ReleaseManifest));
    });
    logRoundTrips();
    if (despite) return StartInstalled(std::move(installed), std::move(*despite));
    if (auto intact = guard_.InstalledInsteadOf(SignedDocument::ReleaseManifest, installed))
        return StartInstalled(std::move(installed), std::move(*intact));
    hintFile.Remember(ctx_.bootstrapHost, ctx_.channel,
                      AcceptedHints(documents, cfg, ctx_.bootstrapHost, ctx_.channel, signatures));
    // A staged rollout picks the release this start acts on: planned, installed and recorded.
    UpdateManifest manifest = SelectRelease(Required(std::move(lastManifest), "release manifest"),
                                            installed.ManifestIfReadable(), ctx_.folders, ctx_.channel);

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
    // A repair of shortcuts or the uninstall entry must not keep the user from the client: it
    // runs once the client has started.
    inputs.completeDesktopIntegration = !IsDesktopIntegrationRecorded(ctx_, inputs.manifest->Version.value_or(""));
    guard_.Accept(SignedDocument::ReleaseManifest);
    Log().info("No need to update, launch app...");
    inputs.decision = LaunchDecision::StartClient;
    return inputs;
}

bool UpdateController::RunFlow(const RunInputs& inputs, const UpdateStatusHandler& status) {
    UpdateFlow flow(ctx_, inputs);
    if (inputs.decision == LaunchDecision::LauncherUpdate) {
        flow.BeginUpdateOnlyLauncherAsync(status);
    } else {
        flow.BeginUpdateAsync(status);
    }
    return flow.IsRequiredReloadLauncherAfterUpdate;
}

std::optional<RunInputs> UpdateController::NewerRelease(const RunInputs& inputs) {
    Log().info("a package of {version} is not on the host, reading the release manifest again...",
               fmt::arg("version", inputs.Release().version));
    // A manifest named by its hash lies at an address that never changes: the bootstrap document
    // read again names the one served now.
    GlobalConfig cfg = inputs.Config();
    if (SnapshotHash(cfg, ctx_.channel)) {
        auto again = GlobalConfig::FetchGlobalConfigAsync(ctx_.Documents(), ctx_.bootstrapHost, ctx_.trustedKeys,
                                                          guard_.Claims(SignedDocument::Bootstrap));
        if (guard_.InstalledInsteadOf(SignedDocument::Bootstrap, inputs.installed)) return std::nullopt;
        guard_.Accept(SignedDocument::Bootstrap);
        cfg = Required(std::move(again), "bootstrap configuration");
    }
    auto fetched = FetchLatestManifestAsync(ctx_.Documents(), cfg, ctx_.channel, ctx_.trustedKeys,
                                            guard_.Claims(SignedDocument::ReleaseManifest));
    if (guard_.InstalledInsteadOf(SignedDocument::ReleaseManifest, inputs.installed)) return std::nullopt;
    UpdateManifest manifest = Required(std::move(fetched), "release manifest");
    const std::string version = manifest.Version.value_or("");
    if (version == inputs.Release().version) return std::nullopt;
    Log().info("the host now serves {version}, installing it", fmt::arg("version", version));
    return FullUpdateInputs(ctx_, std::move(cfg), std::move(manifest), inputs.installed);
}

RunOutcome UpdateController::Run(const RunInputs& inputs, const UpdateStatusHandler& status) {
    std::optional<RunInputs> newer;
    const auto ran = [&]() -> const RunInputs& { return newer ? *newer : inputs; };
    bool replaceLauncher = false;
    std::optional<RunOutcome> ended;  // a failed or cancelled run
    try {
        ctx_.Pause(1s);
        try {
            replaceLauncher = RunFlow(inputs, status);
        } catch (const HttpError& e) {
            if (!IsMissingOnHost(e) || inputs.decision != LaunchDecision::FullUpdate || ctx_.IsCancelled()) throw;
            try {
                newer = NewerRelease(inputs);
            } catch (...) {
                LogFailure("cannot read the release manifest again", std::current_exception());
            }
            if (!newer) throw;
            replaceLauncher = RunFlow(*newer, status);
        }
        guard_.Accept(SignedDocument::ReleaseManifest);
        ctx_.Pause(1s);
    } catch (const RunCancelled&) {
        ended = Cancelled();
    } catch (...) {
        if (!ctx_.IsCancelled()) {
            ended = Failure("failed update");
        } else {
            // A failure once the window is closed (a retry loop whose pauses no longer wait runs
            // out of attempts) is logged, but the user who closed the window gets no crash box.
            LogFailure("failed update after the window was closed", std::current_exception());
            ended = Cancelled();
        }
    }
    if (ended) {
        ended->kept = KeptAfter(ran(), false);
        return *ended;
    }

    if (replaceLauncher) {
        Log().info("IsRequiredReloadLauncherAfterUpdate flagged, run script for replace launcher...");
        return RunOutcome{RunOutcome::Kind::ReplaceLauncher, {}, {}, {}};
    }
    Log().info("every is ok, launch app...");
    return RunOutcome{RunOutcome::Kind::StartClient, ran().clientStart, {}, KeptAfter(ran(), true)};
}

void UpdateController::AfterClientStart(const RunInputs& inputs, const KeptReleases& kept) {
    if (inputs.completeDesktopIntegration && IsDesktopRepairDue(ctx_, std::chrono::system_clock::now())) {
        try {
            UpdateFlow(ctx_, inputs).CompleteDesktopIntegration();
        } catch (...) {
            LogFailure("desktop integration not completed", std::current_exception());
            RecordDesktopFailure(ctx_, inputs.Manifest().Version.value_or(""), std::chrono::system_clock::now());
        }
    }
    SweepReleases(ctx_, kept);
}

}  // namespace zelvo
