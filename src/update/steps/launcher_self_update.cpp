/*
 * Compares the running program's hash with the published one, stages a differing launcher, and
 * copies a program started elsewhere into the root folder. PlanLauncher comes first, since
 * SelfUpdateIfNeededAsync takes the address, size and expected hash from its plan. The program's
 * location picks the path: inside the root it may be updated, outside it is copied in. Both paths
 * write their target through the same replacing copy.
 */
#include "update/steps/launcher_self_update.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/errors.h"
#include "common/file_copy.h"
#include "common/log.h"
#include "common/text.h"
#include "documents/endpoint_urls.h"
#include "platform/file_operations.h"
#include "platform/long_path.h"
#include "platform/process.h"
#include "update/launcher_swap.h"
#include "update/self_location.h"
#include "update/steps/package_download.h"
#include "update/zelvo_hashing.h"


namespace zelvo {
namespace fs = std::filesystem;
using text::PathText;

namespace {

constexpr const char* kSelfUpdateStep = "self-update";
constexpr const char* kSelfUpdateTitle = "Downloading update for launcher...";

// Copies through a temporary file beside the target and renames it over the target, so the
// target is never half-written (the installed launcher may be running). Executable on POSIX.
void CopyReplacing(const fs::path& from, const fs::path& to) {
    // Beside the target, so the rename stays within one folder. The process id keeps two processes
    // apart: id 4120 writes to the target's name plus ".4120.tmp". Two copies to one target within
    // a process would share that name.
    fs::path temp = to;
    temp += "." + std::to_string(platform::CurrentProcessId()) + ".tmp";
    try {
        CopyFileContent(from, temp);  // a failure names the file and the system's reason
        // Set before the rename, so the target never appears without its execute bits.
        fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        std::error_code ec;
        platform::RenameFile(temp, to, ec);
        if (ec) throw IoError("cannot rename " + text::PathText(temp) + " to " + text::PathText(to) + ": " + ec.message());
    } catch (...) {
        // A separate error code, so a failed cleanup cannot hide the error that is rethrown.
        std::error_code ignored;
        platform::RemoveFile(temp, ignored);
        throw;
    }
}

// File copies run on the task runner and are awaited.
void CopyOnWorker(TaskRunner& runner, const fs::path& from, const fs::path& to) {
    runner.RunAllOrThrowFirst({[&] { CopyReplacing(from, to); }});
}

}  // namespace

LauncherPlan PlanLauncher(const UpdateContext& ctx, const GlobalConfig& cfg) {
    LauncherPlan plan;
    const fs::path selfPath = ctx.ownFile;
    const fs::path zelvoPath = ctx.folders.RootFolder();
    plan.runsFromRoot = RunsFromRootFolder(selfPath, zelvoPath);
    // Returns before the published hash is asked for, so a program run from elsewhere does not
    // need one in the document; the hash, address and size keep their defaults.
    if (!plan.runsFromRoot) {
        Log().info("updated is not, launcher mode, skip self update for now... [{selfPath} !StartsWith {zelvoPath}]",
                   fmt::arg("selfPath", PathText(selfPath)), fmt::arg("zelvoPath", PathText(platform::PlainPath(zelvoPath))));
        return plan;
    }
    plan.expectedHash = PublishedLauncherHash(cfg);
    const std::string selfHash = ZelvoHashing::ComputeSha256Async(selfPath);
    // Any difference counts, not only a newer release: publishing an earlier launcher again also
    // makes this one outdated.
    plan.outdated = selfHash != plan.expectedHash;
    if (plan.outdated) {
        Log().info("hash not matched, required to update... [{selfHash} != {LatestHash}]",
                   fmt::arg("selfHash", selfHash), fmt::arg("LatestHash", LatestLauncherHash(cfg)));
        plan.url = BuildLauncherUrl(cfg);
        // The size is optional in the document; without `Self` the plan keeps its default.
        if (cfg.Self) plan.size = cfg.Self->Size;
    } else {
        Log().info("hash matched, no update of the launcher required [{selfHash}]", fmt::arg("selfHash", selfHash));
    }
    return plan;
}

bool SelfUpdateIfNeededAsync(const UpdateContext& ctx, const LauncherPlan& launcher,
                             const UpdateStatusHandler& updateStatus) {
    if (!launcher.outdated) return false;
    updateStatus.genericActions()(GenericWithNameArgs{kSelfUpdateStep, kSelfUpdateTitle, false});
    DownloadLauncherPackage(ctx, launcher.url, launcher.size, updateStatus.downloadAction());

    // What was downloaded is checked before anything is staged: the replacement script would
    // otherwise run an unverified program as the launcher.
    const fs::path package = ctx.folders.LauncherPackage();
    const std::string downloadedHash = ZelvoHashing::ComputeSha256Async(package);
    if (downloadedHash != launcher.expectedHash) {
        // The rejected file is not left behind; failing to remove it is ignored so that the
        // mismatch is what gets reported.
        std::error_code ignored;
        fs::remove(package, ignored);
        throw IntegrityError("the downloaded launcher does not match the published hash: " + downloadedHash +
                             " != " + launcher.expectedHash);
    }

    // Staged under its own name, leaving the launcher in use untouched until the replacement at
    // the end of the run.
    CopyOnWorker(ctx.Runner(), package, ctx.folders.LauncherEndFileNew());
    ctx.Pause(std::chrono::milliseconds(4000));
    updateStatus.genericActions()(GenericWithNameArgs{kSelfUpdateStep, kSelfUpdateTitle, true});
    return true;
}

void SelfCopyIfNeededAsync(const UpdateContext& ctx) {
    const fs::path self = ctx.ownFile;
    // Inside the root there is nothing to bring in, and the copy could have the running file as
    // its own target.
    if (RunsFromRootFolder(self, ctx.folders.RootFolder())) return;
    // Must come before the copy, whose temporary file is created in this folder.
    ZelvoFolders::CreateFolder(ctx.folders.RootFolder());
    CopyOnWorker(ctx.Runner(), self, ctx.folders.LauncherEndFile());
}

}  // namespace zelvo
