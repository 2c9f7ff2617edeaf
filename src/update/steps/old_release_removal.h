#pragma once
// Removes the folder of the release recorded as installed before this one. The only step that
// contains its own failures: whatever is left of the old release does not stop the new one.
#include <optional>

#include "documents/update_manifest.h"
#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

// `installed`: the record as the run read it before this release was recorded.
void TryRemoveOldInstallation(const UpdateContext& ctx, const ReleasePlan& plan, const std::optional<UpdateManifest>& installed,
                              const UpdateStatusHandler& updateStatus);

}  // namespace zelvo
