#pragma once
// Removes the folder of the release recorded as installed before this one. The only step that
// contains its own failures: whatever is left of the old release does not stop the new one.
#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

void TryRemoveOldInstallation(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus);

}  // namespace zelvo
