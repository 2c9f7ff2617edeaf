#pragma once
// The download phase of a full update: which packages are not yet in the packages folder with
// their hash, their downloads side by side, then their verification side by side. A package
// planned as a delta downloads its delta instead, checked against the delta's hash at once;
// when that fails in any way the package is downloaded whole in the same job.
#include <chrono>
#include <vector>

#include "update/release_plan.h"
#include "update/steps/package_download.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

struct DownloadOutcome {
    std::chrono::milliseconds download{0};
    std::chrono::milliseconds verify{0};
    // Per package of the plan: it comes as its delta, which is in the packages folder with its
    // hash; the installation applies it.
    std::vector<char> viaDelta;
};

DownloadOutcome DownloadReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus);

// The package whole after its delta failed: downloaded (resumed where a partial file allows)
// and checked against its hash, a resumed file that does not match fetched once more.
void DownloadWhole(const UpdateContext& ctx, const PackagePlan& pkg, const DoStatus& doStatus);

}  // namespace zelvo
