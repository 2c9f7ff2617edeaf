// Launcher self-update: the hash check, staging of a new launcher, the copy of a setup program
// into the root folder, and the hand-over to the replacement script at the end of a run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "common/sleeper.h"
#include "common/text.h"
#include "common/thread_pool.h"
#include "config/zelvo_folders.h"
#include "platform/process.h"
#include "platform/process_exit.h"
#include "update/desktop_scripts.h"
#include "update/download_manager.h"
#include "update/self_location.h"
#include "update/update_flow.h"
#include "update/zelvo_hashing.h"

namespace zelvo {
namespace fs = std::filesystem;
using text::PathText;

namespace {

constexpr const char* kSelfUpdateStep = "self-update";
constexpr const char* kSelfUpdateTitle = "Downloading update for launcher...";

// Symbolic links resolved on both sides (/proc/self/exe is already resolved), then compared
// by whole components.
bool RunsFromRootFolder(const fs::path& self, const fs::path& root) {
    return IsInsideFolder(fs::weakly_canonical(self), fs::weakly_canonical(root));
}

const std::string& LatestHash(const GlobalConfig& cfg) {
    if (!cfg.Self) throw InvalidDataError("the bootstrap document has no Self");
    if (!cfg.Self->LatestHash) throw InvalidDataError("the bootstrap document has no Self.LatestHash");
    return *cfg.Self->LatestHash;
}

std::string ExpectedHash(const GlobalConfig& cfg) { return text::ReplaceAll(LatestHash(cfg), "sha256:", ""); }

// Copies through a temporary file beside the target and renames it over the target, so the
// target is never half-written (the installed launcher may be running). Executable on POSIX.
void CopyReplacing(const fs::path& from, const fs::path& to) {
    fs::path temp = to;
    temp += "." + std::to_string(platform::CurrentProcessId()) + ".tmp";
    try {
        fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
        fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::rename(temp, to);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

// File copies run on a worker thread of their own and are awaited.
void CopyOnWorker(const fs::path& from, const fs::path& to) {
    RunBatchOrThrowFirst({[&] { CopyReplacing(from, to); }});
}

}  // namespace

bool DownloadManager::IsRequiredUpdateLauncher() {
    const fs::path selfPath = OwnFile();
    const fs::path zelvoPath = ZelvoFolders::RootFolder();
    if (!RunsFromRootFolder(selfPath, zelvoPath)) {
        Log().info("updated is not, launcher mode, skip self update for now... [{selfPath} !StartsWith {zelvoPath}]",
                   fmt::arg("selfPath", PathText(selfPath)), fmt::arg("zelvoPath", PathText(zelvoPath)));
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

void DownloadManager::SelfUpdateIfNeededAsync(const UpdateStatusHandler& updateStatus, UpdateFlow& flow) {
    if (!IsRequiredUpdateLauncher()) return;
    updateStatus.genericActions()(GenericWithNameArgs{kSelfUpdateStep, kSelfUpdateTitle, false});
    DownloadLauncherPackage(updateStatus.downloadAction());

    // What was downloaded is checked before anything is staged: the replacement script would
    // otherwise run an unverified program as the launcher.
    const fs::path package = ZelvoFolders::LauncherPackage();
    const std::string downloadedHash = ZelvoHashing::ComputeSha256Async(package);
    const std::string expected = ExpectedHash(cfg);
    if (downloadedHash != expected)
        throw IntegrityError("the downloaded launcher does not match the published hash: " + downloadedHash +
                             " != " + expected);

    CopyOnWorker(package, ZelvoFolders::LauncherEndFileNew());
    Pause(std::chrono::milliseconds(4000));
    flow.IsRequiredReloadLauncherAfterUpdate = true;
    updateStatus.genericActions()(GenericWithNameArgs{kSelfUpdateStep, kSelfUpdateTitle, true});
}

void DownloadManager::SelfCopyIfNeededAsync() {
    const fs::path self = OwnFile();
    if (RunsFromRootFolder(self, ZelvoFolders::RootFolder())) return;
    CopyOnWorker(self, ZelvoFolders::LauncherEndFile());
}

void UpdateFlow::RunSelfUpdateNow() {
    const std::string launcher = PathText(ZelvoFolders::LauncherEndFile());
    const std::string staged = PathText(ZelvoFolders::LauncherEndFileNew());
    const platform::ProcessId self = platform::CurrentProcessId();

    platform::DirectStartInfo start;
    start.captureOutput = false;
#ifdef _WIN32
    const std::string psScript = scripts::BuildReplaceLauncherScript(launcher, self, staged);
    start.file = "powershell";
    start.arguments = {"-NoProfile", "-EncodedCommand", scripts::EncodePsCommand(psScript)};
#else
    const std::string psScript = scripts::BuildShReplaceLauncherScript(launcher, self, staged);
    // setsid gives the script a session of its own, so that nothing sent to ours (a closed
    // terminal) reaches it after we are gone; it execs the shell, keeping the same pid.
    start.file = "setsid";
    start.arguments = {"/bin/sh", "-c", psScript};
#endif
    Log().info("psScript for replace launcher file: {psScript}", fmt::arg("psScript", psScript));
    const platform::ProcessId started = platform::StartDetached(start);
    Log().info("psScript started, pid: {pid}", fmt::arg("pid", started));
    Log().info("and exit for me...");

    // Flush and close the log: the process-wide logger is replaced by one without sinks.
    Log().flush();
    SetLog(std::make_shared<spdlog::logger>("zelvo"));
    platform::ExitProcess(0);
}

}  // namespace zelvo
