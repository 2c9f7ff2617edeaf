/*
 * Deletes the folder of the previously installed version once a different one takes its place,
 * between a started and a finished report under the same key. With no earlier manifest it returns
 * before any report. Exceptions inside the try block are logged and go no further, while those of
 * the pause or the reports reach the caller.
 */
#include "update/steps/old_release_removal.h"

#include <fmt/format.h>

#include <chrono>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "update/release_sweep.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDeleteOldKey = "delete-old";
constexpr const char* kDeleteOldTitle = "Removing old installation...";

}  // namespace

void TryRemoveOldInstallation(const UpdateContext& ctx, const ReleasePlan& plan, const std::optional<UpdateManifest>& oldManifest,
                              const UpdateStatusHandler& updateStatus) {
    if (!oldManifest) return;  // first installation

    const auto& generic = updateStatus.genericActions();
    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, false});
    ctx.Pause(std::chrono::milliseconds(2000));

    try {
        const std::string oldVersion = oldManifest->Version.value_or("");
        // Reinstalling the recorded version must not delete the folder in use; names differing
        // only in case count as the same.
        if (!text::EqualsIgnoreCase(oldVersion, plan.version)) {
            if (!IsUsableVersionName(oldVersion))
                throw InvalidDataError(
                    fmt::format("The installed version '{}' is not a plain folder name", oldVersion));
            // A held file leaves the folder to the sweep of a later start.
            if (RemoveVersionFolder(ctx.Runner(), ctx.folders.VersionFolder(oldVersion)))
                Log().info("removed old zelvo installation, version: {version}", fmt::arg("version", oldVersion));
        }
    } catch (...) {
        LogFailure("failed remove zelvo old installation", std::current_exception());
    }

    // Sent after a logged failure too, so the entry does not stay unfinished.
    generic(GenericWithNameArgs{kDeleteOldKey, kDeleteOldTitle, true});
}

}  // namespace zelvo
