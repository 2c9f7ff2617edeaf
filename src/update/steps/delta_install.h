#pragma once
// A package that comes as its delta: applied over the installed release's version folder into
// the new one (delta/delta_apply.h), reported like an unpacking. When the delta does not fit
// (a base file changed or missing, a delta that does not give the files it names), the package
// is downloaded whole and unpacked instead, and the log says why in one line.
#include <exception>

#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

// Throws what the delta or the disk refuses; the caller falls back.
void ApplyPackageDelta(const UpdateContext& ctx, const ReleasePlan& plan, const PackagePlan& pkg,
                       const UpdateStatusHandler& updateStatus);

// "<package>: the delta from <version> cannot be used (<reason>), downloading the whole package"
void LogDeltaFallback(const PackagePlan& pkg, const std::exception_ptr& reason);

}  // namespace zelvo
