#pragma once
// Every folder and file of the installation tree under <roaming>/.zelvo-chat. The root is fixed
// when the object is made (once per run, from the roaming folder), so every step sees the same
// tree. Getters only compute paths; folders come into being through CreateFolder and
// MakeEmptyFolder, called where the flow makes them. The installed record's content is read and
// written by update/installed_record.h, the download addresses built by documents/endpoint_urls.h.
#include <filesystem>
#include <optional>
#include <string>

#include "documents/update_manifest.h"

namespace zelvo {

class ZelvoFolders {
public:
    using path = std::filesystem::path;

    // <roaming application data>/.zelvo-chat; throws PlatformError when that folder is unknown.
    static ZelvoFolders FromRoamingAppData();
    // An installation rooted at `root` (made absolute and normalised; nothing is created).
    explicit ZelvoFolders(const path& root);

    const path& RootFolder() const { return root_; }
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

}  // namespace zelvo
