#pragma once
// Fills the release's version folder: emptied first, then every package unpacked (archives)
// or copied (copied files) into it side by side.
#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

void InstallReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus);

}  // namespace zelvo
