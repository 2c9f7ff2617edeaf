#include "update/steps/launcher_self_update.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/errors.h"
#include "common/file_copy.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/desktop_shell.h"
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

const std::string& LatestHash(const GlobalConfig& cfg) { return LatestLauncherHash(cfg); }

std::string ExpectedHash(const GlobalConfig& cfg) { return PublishedLauncherHash(cfg); }

// Copies through a temporary file beside the target and renames it over the target, so the
// target is never half-written (the installed launcher may be running). Executable on POSIX.
void CopyReplacing(const fs::path& from, const fs::path& to) {
    fs::path temp = to;
    temp += "." + std::to_string(platform::CurrentProcessId()) + ".tmp";
    try {
        CopyFileContent(from, temp);  // a failure names the file and the system's reason
        fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        std::error_code ec;
        platform::RenameFile(temp, to, ec);
        if (ec) throw IoError("cannot rename " + text::PathText(temp) + " to " + text::PathText(to) + ": " + ec.message());
    } catch (...) {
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

bool IsRequiredUpdateLauncher(const UpdateContext& ctx, const GlobalConfig& cfg) {
    const fs::path selfPath = ctx.ownFile;
    const fs::path zelvoPath = ctx.folders.RootFolder();
    if (!RunsFromRootFolder(selfPath, zelvoPath)) {
        Log().info("updated is not, launcher mode, skip self update for now... [{selfPath} !StartsWith {zelvoPath}]",
                   fmt::arg("selfPath", PathText(selfPath)), fmt::arg("zelvoPath", PathText(platform::PlainPath(zelvoPath))));
        return false;
    }
    const std::string expected = ExpectedHash(cfg);
    const std::string selfHash = ZelvoHashing::ComputeSha256Async(selfPath);
    if (selfHash != expected) {
        Log().info("hash not matched, required to update... [{selfHash} != {LatestHash}]",
                   fmt::arg("selfHash", selfHash), fmt::arg("LatestHash", LatestHash(cfg)));
        return true;
    }
    Log().info("hash matched, no required to update... [{selfHash} != {LatestHash}]", fmt::arg("selfHash", selfHash),
               fmt::arg("LatestHash", LatestHash(cfg)));
    return false;
}

bool SelfUpdateIfNeededAsync(const UpdateContext& ctx, const GlobalConfig& cfg, const UpdateStatusHandler& updateStatus) {
    if (!IsRequiredUpdateLauncher(ctx, cfg)) return false;
    updateStatus.genericActions()(GenericWithNameArgs{kSelfUpdateStep, kSelfUpdateTitle, false});
    DownloadLauncherPackage(ctx, InstallLayout::BuildLauncherUrl(cfg), updateStatus.downloadAction());

    // What was downloaded is checked before anything is staged: the replacement script would
    // otherwise run an unverified program as the launcher.
    const fs::path package = ctx.folders.LauncherPackage();
    const std::string downloadedHash = ZelvoHashing::ComputeSha256Async(package);
    const std::string expected = ExpectedHash(cfg);
    if (downloadedHash != expected)
        throw IntegrityError("the downloaded launcher does not match the published hash: " + downloadedHash +
                             " != " + expected);

    CopyOnWorker(ctx.Runner(), package, ctx.folders.LauncherEndFileNew());
    ctx.Pause(std::chrono::milliseconds(4000));
    updateStatus.genericActions()(GenericWithNameArgs{kSelfUpdateStep, kSelfUpdateTitle, true});
    return true;
}

void SelfCopyIfNeededAsync(const UpdateContext& ctx) {
    const fs::path self = ctx.ownFile;
    if (RunsFromRootFolder(self, ctx.folders.RootFolder())) return;
    InstallLayout::CreateFolder(ctx.folders.RootFolder());
    CopyOnWorker(ctx.Runner(), self, ctx.folders.LauncherEndFile());
}

void StartLauncherReplacement(const InstallLayout& folders) {
    std::string script;
    const platform::DirectStartInfo start = platform::ReplaceLauncherStart(
        folders.LauncherEndFile(), platform::CurrentProcessId(), folders.LauncherEndFileNew(), script);
    Log().info("psScript for replace launcher file: {psScript}", fmt::arg("psScript", script));
    const platform::ProcessId started = platform::StartDetached(start);
    Log().info("psScript started, pid: {pid}", fmt::arg("pid", started));
    Log().info("and exit for me...");
    // The log is closed when the program returns from main, before the script's first look.
    Log().flush();
}

}  // namespace zelvo
