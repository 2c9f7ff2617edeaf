/*
 * Copies members by position into a manifest whose rollout stays empty.
 */
#include "documents/update_manifest.h"

namespace zelvo {

UpdateManifest AsManifest(const PreviousRelease& previous) {
    return UpdateManifest{previous.Version, previous.Packages, previous.PostInstallHooks, previous.ExecOs, std::nullopt};
}

}  // namespace zelvo
