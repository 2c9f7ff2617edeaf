#pragma once
// Every folder and file of the installation tree under <roaming>/.zelvo-chat, the URLs built
// from the bootstrap templates, and the installed-manifest file.
#include <filesystem>
#include <optional>
#include <string>

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

class ZelvoFolders {
public:
    using path = std::filesystem::path;

    static path RootFolder();       // created with parents when missing
    static path PackagesFolder();   // <root>/.bundles, created when missing
    // <packages>/<PackageName>. Throws InvalidDataError naming the package when the name is
    // empty, rooted, has a folder part or is "." / "..": it would leave the packages folder.
    static path Package(const UpdatePackage& pkg);
    static path LauncherPackage();     // <packages>/launcher.bin
    static path LatestVersionHeader(); // <root>/integrity.xef
    static path LauncherEndFile();     // <root>/ZelvoChat.exe
    static path LauncherEndFileNew();  // <root>/ZelvoChat.exe.new
    static path VersionFolder(const std::string& version);  // <root>/<version>, created when missing
    static path EntryApp();            // <root>/app.exe

    // Installed-manifest file: nothing when missing (or the literal null). Exact member names;
    // the same size, depth and count limits as a fetched release manifest (document_limits.h).
    static std::optional<UpdateManifest> ReadManifestAsync();
    // Written to a temporary file beside it and renamed over the old one, so a crash never
    // leaves a half-written record.
    static void WriteManifestAsync(const UpdateManifest& manifest);

    // Path joins with the Windows rule: an absolute second part replaces the first.
    static path Combine(const path& dir, const std::string& s);
    static path File(const path& dir, const std::string& s);
    static path Ensure(const path& dir);
    // Deletes an existing folder with its content (not re-created); creates a missing one.
    static void EnsureAndClean(const path& dir);

    static std::string BuildManifestUrl(const GlobalConfig& cfg);
    static std::string BuildPackageUrl(const GlobalConfig& cfg, const UpdateManifest& manifest,
                                       const UpdatePackage& pkg);
    static std::string BuildLauncherUrl(const GlobalConfig& cfg);
};

// A plain file or folder name: not empty, no separator of either kind, no drive colon,
// not "." or "..". Package files and version folders must be one, so they stay where named.
bool IsPlainName(const std::string& name);
// A version that can name its own folder in the root folder: a plain name that is neither
// hidden (".bundles" and ".logs" live there) nor one of the root folder's own files, so that
// emptying or removing a version folder can never take the cache, the logs or the launcher.
bool IsUsableVersionName(const std::string& version);

// The value of "{platform}" in package URLs; the same on every build.
inline constexpr const char* kUrlPlatform = "windows";

}  // namespace zelvo
