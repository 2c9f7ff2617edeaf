#pragma once
// Fills the release's version folder: emptied first, then every package unpacked (archives),
// copied (copied files) or made from its delta (`viaDelta`, per package) into it side by side;
// a delta that fails gives way to its package, downloaded whole and unpacked.
#include <vector>

#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

void InstallReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus,
                         const std::vector<char>& viaDelta = {});

}  // namespace zelvo
