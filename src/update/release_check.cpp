#include "update/release_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "update/download_manager.h"
#include "update/hooks.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void RefuseCopyTarget(const UpdatePackage& pkg, const char* why) {
    throw InvalidDataError(fmt::format("Package '{}' has a target path '{}' that {}", pkg.PackageName.value_or(""),
                                       pkg.RelativePath.value_or(""), why));
}

}  // namespace

// "@/" stands for the version folder and is dropped wherever it occurs; the rest must be a
// relative path that stays inside the folder. Either slash separates, and a colon (a drive on
// Windows) is refused, so the check holds on Windows too.

fs::path CopyTarget(const fs::path& versionFolder, const UpdatePackage& pkg) {
    const std::string rel = text::ReplaceAll(pkg.RelativePath.value_or(""), "@/", "");
    const bool rooted = !rel.empty() && (rel[0] == '/' || rel[0] == '\\');
    if (rooted || rel.find(':') != std::string::npos) RefuseCopyTarget(pkg, "is rooted or names a drive");

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rel.size()) {
        const std::size_t end = std::min(rel.find_first_of("/\\", start), rel.size());
        const std::string part = rel.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) RefuseCopyTarget(pkg, "lies outside the version folder");
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) RefuseCopyTarget(pkg, "names no file inside the version folder");

    fs::path target = versionFolder;
    for (const auto& part : parts) target /= part;
    return target;
}

void CheckRelease(const ZelvoFolders& folders, const GlobalConfig& cfg, const UpdateManifest& manifest) {
    ZelvoFolders::FirstEndpoint(cfg);  // every package URL is built on it

    const std::string version = manifest.Version.value_or("");
    if (!IsUsableVersionName(version))
        throw InvalidDataError(fmt::format("The release version '{}' is not a plain folder name", version));

    const fs::path versionFolder = folders.RootPath() / version;  // nothing is created
    for (const UpdatePackage& pkg : ReleasePackages(manifest)) {
        ZelvoFolders::PackageFileName(pkg);
        if (pkg.ToolAs && *pkg.ToolAs == "cp") CopyTarget(versionFolder, pkg);
    }

    if (manifest.PostInstallHooks) {
        const auto& hooks = *manifest.PostInstallHooks;
        for (std::size_t i = 0; i < hooks.size(); ++i) {
            if (!hooks[i])
                throw InvalidDataError(fmt::format("The release manifest has an empty post-install hook at position {}", i + 1));
            hooks[i]->ToHook();
            CheckHookPaths(*hooks[i], versionFolder);
        }
    }

    manifest.CreateProcStartInfo(folders.RootPath());
}

}  // namespace zelvo
