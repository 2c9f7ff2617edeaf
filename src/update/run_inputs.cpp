/*
 * Gathers what a full update needs into one value and gives checked access to its optional parts.
 * FullUpdateInputs plans the release and the launcher; the accessors throw when a part is absent.
 */
#include "update/run_inputs.h"

#include "common/errors.h"
#include "update/steps/launcher_self_update.h"
#include "update/update_context.h"

namespace zelvo {

const ReleasePlan& RunInputs::Release() const {
    // Tested first, so the run reports the real planning error and not merely a missing plan.
    if (releaseRefusal) std::rethrow_exception(releaseRefusal);
    if (!release) throw InvalidOperationError("the run has no release plan");
    return *release;
}

const GlobalConfig& RunInputs::Config() const {
    if (!cfg) throw InvalidOperationError("the run has no bootstrap document");
    return *cfg;
}

const UpdateManifest& RunInputs::Manifest() const {
    if (!manifest) throw InvalidOperationError("the run has no release manifest");
    return *manifest;
}

RunInputs FullUpdateInputs(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest,
                           InstalledRecord installed) {
    RunInputs inputs;
    inputs.decision = LaunchDecision::FullUpdate;
    inputs.installed = std::move(installed);
    // Any planning failure is stored for Release to rethrow, and clientStart then stays empty.
    // PlanLauncher is outside the try, so its exceptions go straight to the caller.
    try {
        inputs.release = PlanRelease(ctx.folders, cfg, manifest, ctx.channel, inputs.installed.ManifestIfReadable());
        inputs.clientStart = inputs.release->clientStart;
    } catch (...) {
        inputs.releaseRefusal = std::current_exception();
    }
    inputs.launcher = PlanLauncher(ctx, cfg);
    // Moved only now, since both planning calls above read them.
    inputs.cfg = std::move(cfg);
    inputs.manifest = std::move(manifest);
    return inputs;
}

}  // namespace zelvo
