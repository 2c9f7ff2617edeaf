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
#include "ui/status/update_status_handler.h"

namespace zelvo {

class UpdateFlow;

class DownloadManager {
public:
    using DoStatus = UpdateStatusHandler::DownloadAction;

    DownloadManager(GlobalConfig cfg, UpdateManifest manifest);

    const GlobalConfig cfg;
    const UpdateManifest manifest;

    // The one client every package and launcher transfer goes through: 60 s until the response
    // headers, and a body that delivers nothing for 60 s fails the transfer instead of stalling.
    static net::HttpClient& HttpClient();
    // Tests only: replace the shared client's settings (shorter header and stall limits).
    static void SetHttpSettingsForTests(const net::HttpSettings& settings);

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
    static void DownloadStreamWithProgressAsync(const std::string& url, std::ostream& target,
                                                const std::function<void(const DownloadProgressArgs&)>& progress);

    // --- installation (dm_installation.cpp) ---
    void ValidateZelvoIsNotRunningAsync();
    void InstallReleaseAsync(const UpdateStatusHandler& updateStatus);
    void TryRemoveOldInstallation(const UpdateStatusHandler& updateStatus);
    void WriteCurrentManifest();

    // --- hooks (dm_hooks.cpp) ---
    void ExecutePostInstallHooks(const UpdateStatusHandler& updateStatus);

    // --- desktop integration (dm_desktop_integration.cpp) ---
    void EnsureShortLinkToApp(const UpdateStatusHandler& updateStatus);
    void RegisterApplicationInWindows(bool enabled);
    static void CreateWindowsShortcut(const std::filesystem::path& targetExe, platform::SpecialFolder folder);
    static std::filesystem::path GetShortcutPath(platform::SpecialFolder folder);
    static std::int64_t GetDirectorySize(const std::filesystem::path& folderPath);

    // --- launcher self-update (dm_self_update.cpp) ---
    bool IsRequiredUpdateLauncher();
    void SelfUpdateIfNeededAsync(const UpdateStatusHandler& updateStatus, UpdateFlow& flow);
    void SelfCopyIfNeededAsync();
};

// The manifest's packages in manifest order; an absent list counts as empty. Throws
// InvalidDataError for an empty entry, and for two entries that name the same package file
// (letter case aside, as on Windows): they would be written into one file at the same time.
std::vector<UpdatePackage> ReleasePackages(const UpdateManifest& manifest);

}  // namespace zelvo
