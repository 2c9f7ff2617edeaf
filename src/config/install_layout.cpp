#include "config/install_layout.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <system_error>


#include "common/errors.h"
#include "common/system_error.h"
#include "common/text.h"
#include "documents/document_limits.h"
#include "documents/json_mapping.h"
#include "platform/durable_file.h"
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


[[noreturn]] void ThrowIo(const std::string& what, const fs::path& p, int error) {
    throw IoError(fmt::format("{} {}: {}", what, p.string(), CrtFileErrorText(error)));
}

}  // namespace

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A separator would reach into another folder; a colon would make the name a drive or
    // stream reference on Windows ("C:" joined to a folder replaces it).
    return name.find_first_of("/\\:") == std::string::npos;
}

bool IsUsableVersionName(const std::string& version) {
    if (!IsPlainName(version) || version.front() == '.') return false;
    for (const char* own : {kManifestName, "ZelvoChat.exe", "ZelvoChat.exe.new", "app.exe"})
        if (text::StartsWith(text::ToLowerAscii(version), text::ToLowerAscii(own))) return false;
    return true;
}

InstallLayout InstallLayout::FromRoamingAppData() {
    fs::path roaming = platform::RoamingAppData();
    if (roaming.empty()) throw PlatformError("the roaming application-data folder is unknown");
    return InstallLayout(roaming / kRootName);
}

InstallLayout::InstallLayout(const path& root) : root_(Full(root)) {}

InstallLayout::path InstallLayout::RootFolder() const { return root_; }

InstallLayout::path InstallLayout::PackagesFolder() const { return root_ / kPackagesName; }

const std::string& InstallLayout::PackageFileName(const UpdatePackage& pkg) {
    if (!pkg.PackageName) throw InvalidDataError("a package of the release manifest has no name");
    const std::string& name = *pkg.PackageName;
    if (!IsPlainName(name))
        throw InvalidDataError(fmt::format("package name \"{}\" is not a plain file name", name));
    return name;
}

InstallLayout::path InstallLayout::Package(const UpdatePackage& pkg) const {
    const std::string& name = PackageFileName(pkg);
    return File(PackagesFolder(), name);
}

InstallLayout::path InstallLayout::LauncherPackage() const { return File(PackagesFolder(), "launcher.bin"); }
InstallLayout::path InstallLayout::LatestVersionHeader() const { return File(RootFolder(), kManifestName); }
InstallLayout::path InstallLayout::LauncherEndFile() const { return File(RootFolder(), "ZelvoChat.exe"); }
InstallLayout::path InstallLayout::LauncherEndFileNew() const { return File(RootFolder(), "ZelvoChat.exe.new"); }
InstallLayout::path InstallLayout::EntryApp() const { return File(RootFolder(), "app.exe"); }

InstallLayout::path InstallLayout::VersionFolder(const std::string& version) const {
    return Combine(root_, version);
}

std::optional<UpdateManifest> InstallLayout::ReadManifestAsync() const {
    const fs::path file = LatestVersionHeader();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Opened without a look first: a file (or folder on its way) that is not there is
        // nothing installed, any other failure is one.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::nullopt;
        ThrowIo("cannot open", file, error);
    }
    std::string content;
    char buffer[4096];
    do {
        in.read(buffer, sizeof buffer);
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The same bound as a fetched release manifest; reading stops once it is passed.
        if (content.size() > limits::kMaxReleaseManifestBytes)
            throw JsonError(fmt::format("{}: larger than the limit of {} bytes", file.string(),
                                        limits::kMaxReleaseManifestBytes));
    } while (in);
    if (in.bad()) throw IoError(fmt::format("cannot read {}", file.string()));

    try {
        return json::ReadUpdateManifest(content, json::MemberMatch::Exact);
    } catch (const JsonError& e) {
        throw JsonError(fmt::format("{}: {}", file.string(), e.what()));
    }
}

void InstallLayout::WriteManifestAsync(const UpdateManifest& manifest) const {
    CreateFolder(root_);
    platform::WriteFileReplacing(LatestVersionHeader(), json::WriteUpdateManifest(manifest));
}

// std::filesystem's join already lets an absolute second part replace the first.
InstallLayout::path InstallLayout::Combine(const path& dir, const std::string& s) {
    return Full(s.empty() ? dir : dir / s);
}

InstallLayout::path InstallLayout::File(const path& dir, const std::string& s) { return Combine(dir, s); }

InstallLayout::path InstallLayout::CreateFolder(const path& dir) {
    std::error_code ec;
    platform::CreateFolders(dir, ec);
    if (ec) throw IoError(fmt::format("cannot create folder {}: {}", dir.string(), ec.message()));
    return dir;
}

void InstallLayout::MakeEmptyFolder(const path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        platform::RemoveTree(dir);
    }
    CreateFolder(dir);
}

}  // namespace zelvo
