#include "config/zelvo_folders.h"

#include <fmt/format.h>

#include <system_error>

#include "common/errors.h"
#include "common/text.h"
#include "platform/file_operations.h"
#include "platform/file_tree.h"
#include "platform/known_folders.h"
#include "platform/long_path.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRootName = ".zelvo-chat";
constexpr const char* kPackagesName = ".bundles";
constexpr const char* kManifestName = "integrity.xef";

// A full path with "." and ".." steps resolved and no trailing separator; on Windows in the
// extended-length form, so every path derived from the root works past 260 characters.
fs::path Full(const fs::path& p) { return platform::FullPath(p); }

}  // namespace

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A separator would reach into another folder; a colon would make the name a drive or
    // stream reference on Windows ("C:" joined to a folder replaces it).
    return name.find_first_of("/\\:") == std::string::npos;
}

bool IsUsableVersionName(const std::string& version) {
    if (!IsPlainName(version) || version.front() == '.') return false;
    for (const char* own : {kManifestName, "ZelvoChat.exe", "ZelvoChat.exe.new", "app.exe", "installation-id"})
        if (text::StartsWith(text::ToLowerAscii(version), text::ToLowerAscii(own))) return false;
    return true;
}

ZelvoFolders ZelvoFolders::FromRoamingAppData() {
    fs::path roaming = platform::RoamingAppData();
    if (roaming.empty()) throw PlatformError("the roaming application-data folder is unknown");
    return ZelvoFolders(roaming / kRootName);
}

ZelvoFolders::ZelvoFolders(const path& root) : root_(Full(root)) {}

ZelvoFolders::path ZelvoFolders::PackagesFolder() const { return root_ / kPackagesName; }

const std::string& ZelvoFolders::PackageFileName(const UpdatePackage& pkg) {
    if (!pkg.PackageName) throw InvalidDataError("a package of the release manifest has no name");
    const std::string& name = *pkg.PackageName;
    if (!IsPlainName(name))
        throw InvalidDataError(fmt::format("package name \"{}\" is not a plain file name", name));
    return name;
}

ZelvoFolders::path ZelvoFolders::Package(const UpdatePackage& pkg) const {
    const std::string& name = PackageFileName(pkg);
    return File(PackagesFolder(), name);
}

ZelvoFolders::path ZelvoFolders::LauncherPackage() const { return File(PackagesFolder(), "launcher.bin"); }
ZelvoFolders::path ZelvoFolders::LatestVersionHeader() const { return File(RootFolder(), kManifestName); }
ZelvoFolders::path ZelvoFolders::LauncherEndFile() const { return File(RootFolder(), "ZelvoChat.exe"); }
ZelvoFolders::path ZelvoFolders::LauncherEndFileNew() const { return File(RootFolder(), "ZelvoChat.exe.new"); }
ZelvoFolders::path ZelvoFolders::EntryApp() const { return File(RootFolder(), "app.exe"); }

ZelvoFolders::path ZelvoFolders::VersionFolder(const std::string& version) const {
    return Combine(root_, version);
}

// std::filesystem's join already lets an absolute second part replace the first.
ZelvoFolders::path ZelvoFolders::Combine(const path& dir, const std::string& s) {
    return Full(s.empty() ? dir : dir / s);
}

ZelvoFolders::path ZelvoFolders::File(const path& dir, const std::string& s) { return Combine(dir, s); }

ZelvoFolders::path ZelvoFolders::CreateFolder(const path& dir) {
    std::error_code ec;
    platform::CreateFolders(dir, ec);
    if (ec) throw IoError(fmt::format("cannot create folder {}: {}", dir.string(), ec.message()));
    return dir;
}

void ZelvoFolders::MakeEmptyFolder(const path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        platform::RemoveTree(dir);
    }
    CreateFolder(dir);
}

}  // namespace zelvo
