#pragma once
// Every folder and file of the installation tree under <roaming>/.zelvo-chat, the URLs built
// from the bootstrap templates, and the installed-manifest file. The root is fixed when the
// object is made (once per run, from the roaming folder), so every step sees the same tree.
// Getters only compute paths; folders come into being through CreateFolder and
// MakeEmptyFolder, called where the flow makes them.
#include <filesystem>
#include <optional>
#include <string>

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

class InstallLayout {
public:
    using path = std::filesystem::path;

    // <roaming application data>/.zelvo-chat; throws PlatformError when that folder is unknown.
    static InstallLayout FromRoamingAppData();
    // An installation rooted at `root` (made absolute and normalised; nothing is created).
    explicit InstallLayout(const path& root);

    const path& RootPath() const { return root_; }  // the same as RootFolder()
    path RootFolder() const;
    path PackagesFolder() const;   // <root>/.bundles
    // <packages>/<PackageName>. Throws InvalidDataError naming the package when the name is
    // empty, rooted, has a folder part or is "." / "..": it would leave the packages folder.
    path Package(const UpdatePackage& pkg) const;
    path LauncherPackage() const;     // <packages>/launcher.bin
    path LatestVersionHeader() const; // <root>/integrity.xef
    path LauncherEndFile() const;     // <root>/ZelvoChat.exe
    path LauncherEndFileNew() const;  // <root>/ZelvoChat.exe.new
    path VersionFolder(const std::string& version) const;  // <root>/<version>
    path EntryApp() const;            // <root>/app.exe

    // Installed-manifest file: nothing when missing (or the literal null). Exact member names;
    // the same size, depth and count limits as a fetched release manifest (document_limits.h).
    std::optional<UpdateManifest> ReadManifestAsync() const;
    // Written to a temporary file beside it and renamed over the old one, so a crash never
    // leaves a half-written record. Creates the root folder when missing.
    void WriteManifestAsync(const UpdateManifest& manifest) const;

    // Path joins with the Windows rule: an absolute second part replaces the first.
    static path Combine(const path& dir, const std::string& s);
    static path File(const path& dir, const std::string& s);
    // Creates `dir` with its parents when missing; returns it.
    static path CreateFolder(const path& dir);
    // Leaves `dir` existing and empty: an existing one is deleted with its content first.
    static void MakeEmptyFolder(const path& dir);

    // The package's file name in the packages folder. Throws InvalidDataError naming the
    // package when the name is absent or not a plain file name.
    static const std::string& PackageFileName(const UpdatePackage& pkg);
    // The first entry of the bootstrap document's endpoints (the only one used). Throws
    // InvalidDataError when the list is absent, empty or starts with null.
    static const std::string& FirstEndpoint(const GlobalConfig& cfg);

    // `channel` is the run's channel (ZelvoUpdateChannel::GetChannel, resolved once).
    static std::string BuildManifestUrl(const GlobalConfig& cfg, const std::string& channel);
    static std::string BuildPackageUrl(const GlobalConfig& cfg, const UpdateManifest& manifest,
                                       const UpdatePackage& pkg, const std::string& channel);
    static std::string BuildLauncherUrl(const GlobalConfig& cfg);

private:
    path root_;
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
