#pragma once
// The release's post-install hooks, in manifest order, each followed by a 2-second pause so the
// user can follow the progress list. Their paths were resolved and checked with the plan, so a
// path that leaves the version folder refused the release before anything was downloaded. The
// step reports only its start and logs nothing itself.
#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

void ExecutePostInstallHooks(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus);

}  // namespace zelvo
