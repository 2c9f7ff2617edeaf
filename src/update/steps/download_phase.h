#pragma once
// The download phase of a full update: which packages are not yet in the packages folder with
// their hash, their downloads side by side, then their verification side by side.
#include <chrono>

#include "update/release_plan.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

struct DownloadTimes {
    std::chrono::milliseconds download{0};
    std::chrono::milliseconds verify{0};
};

DownloadTimes DownloadReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus);

}  // namespace zelvo
