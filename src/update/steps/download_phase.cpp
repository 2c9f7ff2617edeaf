#include "update/steps/download_phase.h"

#include <functional>
#include <vector>

#include "common/log.h"
#include "update/steps/package_download.h"
#include "update/steps/package_integrity.h"

namespace zelvo {

void DownloadReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus) {
    updateStatus.stepAction()(UpdateStepKind::Download);
    const std::vector<PackagePlan>& packages = plan.packages;

    // Hash checks side by side; the downloads keep manifest order whatever order they end in.
    std::vector<char> required(packages.size(), 0);
    std::vector<std::function<void()>> checks;
    for (std::size_t i = 0; i < packages.size(); ++i)
        checks.push_back([&, i] { required[i] = HasNeedToUpdate(packages[i]) ? 1 : 0; });
    ctx.Runner().RunAllOrThrowFirst(checks);

    const DoStatus& doStatus = updateStatus.downloadAction();
    std::vector<std::function<void()>> downloads, verifications;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (!required[i]) continue;
        const PackagePlan* pkg = &packages[i];
        downloads.push_back([&, pkg] { DownloadPackage(ctx, *pkg, doStatus); });
        verifications.push_back([pkg] { VerifyPackage(*pkg); });
    }
    ctx.Runner().RunAllOrThrowFirst(downloads);

    updateStatus.stepAction()(UpdateStepKind::Verify);
    ctx.Runner().RunAllOrThrowFirst(verifications);

    Log().info("download is success, next...");
}

}  // namespace zelvo
