#include "update/steps/post_install_hooks.h"

#include <chrono>

namespace zelvo {

void ExecutePostInstallHooks(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus) {
    updateStatus.stepAction()(UpdateStepKind::PostInstall);
    if (plan.hooks.empty()) return;
    // Made for the hooks even when no package put anything there.
    ZelvoFolders::CreateFolder(plan.versionFolder);
    for (const auto& hook : plan.hooks) {
        hook->DoActAsync();
        ctx.Pause(std::chrono::milliseconds(2000));
    }
}

}  // namespace zelvo
