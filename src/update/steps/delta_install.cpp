/*
 * Builds one package's part of the new version folder from its delta, and logs the reason when a
 * delta has to be given up. Both functions read `pkg.delta` unchecked, so they are only for
 * packages planned with one.
 */
#include "update/steps/delta_install.h"

#include "archive/unpack.h"
#include "common/log.h"
#include "delta/delta_apply.h"

namespace zelvo {

void ApplyPackageDelta(const UpdateContext& ctx, const ReleasePlan& plan, const PackagePlan& pkg,
                       const UpdateStatusHandler& updateStatus) {
    updateStatus.unpackActions()(UnpackWithNameArgs{pkg.name, false});
    delta::ApplyOptions options;
    options.concurrency = archive::DefaultUnpackConcurrency();
    // Holds `ctx` by reference, so `options` must not outlive this call.
    options.throwIfCancelled = [&ctx] { ctx.ThrowIfCancelled(); };
    delta::ApplyDelta(ctx.Runner(), pkg.delta->transfer.file, pkg.delta->baseFolder, plan.versionFolder, options);
    Log().info("{package}: applied its delta from {base}", fmt::arg("package", pkg.name),
               fmt::arg("base", pkg.delta->baseVersion));
    // Reached only when the delta was applied; after a throw the unpacking stays reported as
    // unfinished.
    updateStatus.unpackActions()(UnpackWithNameArgs{pkg.name, true});
}

void LogDeltaFallback(const PackagePlan& pkg, const std::exception_ptr& reason) {
    std::string why = "unknown failure";
    try {
        // Rethrowing is how the message is read out of the pointer, which must not be null.
        std::rethrow_exception(reason);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    Log().warn("{package}: the delta from {base} cannot be used ({reason}), downloading the whole package",
               fmt::arg("package", pkg.name), fmt::arg("base", pkg.delta->baseVersion), fmt::arg("reason", why));
}

}  // namespace zelvo
