#pragma once
// The steps of an update run. One class; its member functions live in files by concern:
// dm_download.cpp, dm_integrity.cpp, dm_installation.cpp, dm_hooks.cpp,
// dm_desktop_integration.cpp, dm_self_update.cpp.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "config/zelvo_folders.h"  // IsPlainName
#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "net/http_client.h"
#include "platform/known_folders.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

class UpdateFlow;

// Every package and launcher transfer goes through the context's download client: 60 s until
// the response headers, and a body that delivers nothing for 60 s fails the transfer instead
// of stalling. Pauses go through the context's sleeper, side-by-side work through its runner.
class DownloadManager {
public:
    using DoStatus = UpdateStatusHandler::DownloadAction;

    DownloadManager(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest);

    const UpdateContext& ctx;
    const GlobalConfig cfg;
    const UpdateManifest manifest;

    // --- download phase (dm_download.cpp, dm_integrity.cpp) ---
    void DownloadReleaseAsync(const UpdateStatusHandler& updateStatus);
    bool HasNeedToUpdate(const UpdatePackage& pkg);
    void VerifyPackage(const UpdatePackage& updatePackage, const DoStatus& doStatus);
    void DownloadPackage(const UpdatePackage& updatePackage, const DoStatus& doStatus);
    void DownloadLauncherPackage(const DoStatus& doStatus);
    // Streams `url` into `target` in pieces of 4096 bytes (the last one shorter), one report
    // after each written piece and one more at the end of the body; TotalBytes is the
    // Content-Length or -1. A non-2xx answer fails before anything is written. Reports are
    // handed to `progress` on the transfer's thread; callers that must not slow the transfer
    // post them on (see DownloadPackage).
    void DownloadStreamWithProgressAsync(const std::string& url, std::ostream& target,
                                         const std::function<void(const DownloadProgressArgs&)>& progress) const;

    // --- installation (dm_installation.cpp) ---
    void ValidateZelvoIsNotRunningAsync();
    void InstallReleaseAsync(const UpdateStatusHandler& updateStatus);
    void TryRemoveOldInstallation(const UpdateStatusHandler& updateStatus);
    void WriteCurrentManifest();

    // --- hooks (dm_hooks.cpp) ---
    void ExecutePostInstallHooks(const UpdateStatusHandler& updateStatus);

    // --- desktop integration (dm_desktop_integration.cpp) ---
    void EnsureShortLinkToApp(const UpdateStatusHandler& updateStatus);
    // The Start menu and desktop shortcuts to the launcher copy, without events or pause.
    void CreateShortcuts();
    void RegisterApplicationInWindows(bool enabled);
    static void CreateWindowsShortcut(const std::filesystem::path& targetExe, platform::SpecialFolder folder);
    static std::filesystem::path GetShortcutPath(platform::SpecialFolder folder);
    static std::int64_t GetDirectorySize(const std::filesystem::path& folderPath);
    // A durable record, written after the shortcuts, that this release's desktop integration
    // (launcher copy, uninstall entry, shortcuts) is complete: a run cut short before it is
    // finished by the next start (see UpdateFlow::CompleteDesktopIntegration).
    void RecordDesktopIntegration();
    bool IsDesktopIntegrationRecorded() const;

    // --- launcher self-update (dm_self_update.cpp) ---
    bool IsRequiredUpdateLauncher();
    // Stages a newer launcher when one is needed; true when it did (the run then ends with
    // the launcher replacement).
    bool SelfUpdateIfNeededAsync(const UpdateStatusHandler& updateStatus);
    void SelfCopyIfNeededAsync();
};

// The manifest's packages in manifest order; an absent list counts as empty. Throws
// InvalidDataError for an empty entry, and for two entries that name the same package file
// (letter case aside, as on Windows): they would be written into one file at the same time.
std::vector<UpdatePackage> ReleasePackages(const UpdateManifest& manifest);

// Starts the launcher-replacement script for the staged launcher; the caller then ends the
// process (the script waits for it) by returning from main.
void StartLauncherReplacement(const ZelvoFolders& folders);

}  // namespace zelvo
