#include "update/release_plan.h"

#include <fmt/format.h>

#include "common/contained_path.h"
#include "common/errors.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "update/client_start.h"
#include "documents/endpoint_urls.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

using text::ShowControls;

[[noreturn]] void RefuseCopyTarget(const UpdatePackage& pkg, const std::string& why) {
    throw InvalidDataError(fmt::format("Package '{}' has a target path '{}' that {}",
                                       ShowControls(pkg.PackageName.value_or("")),
                                       ShowControls(pkg.RelativePath.value_or("")), why));
}

fs::path CopyTarget(const fs::path& versionFolder, const UpdatePackage& pkg) {
    const VersionPlace target =
        ResolveVersionPlace(pkg.RelativePath.value_or(""), VersionMarker::CopyTarget, /*allowFolder=*/false);
    if (target.problem) RefuseCopyTarget(pkg, *target.problem);
    return target.resolved.Under(versionFolder);
}

// The manifest's package entries: none absent, no file named twice (letter case aside, as on
// Windows: two would be written into one file at the same time). An absent list is empty.
std::vector<const UpdatePackage*> PackageEntries(const UpdateManifest& manifest) {
    std::vector<const UpdatePackage*> entries;
    if (!manifest.Packages) return entries;
    for (std::size_t i = 0; i < manifest.Packages->size(); ++i) {
        const auto& entry = (*manifest.Packages)[i];
        if (!entry)
            throw InvalidDataError(fmt::format("The release manifest has an empty package entry at position {}", i + 1));
        // A missing name is refused with the package's own error once its file is named.
        const std::string name = entry->PackageName.value_or("");
        for (const UpdatePackage* earlier : entries)
            if (!name.empty() && text::EqualsIgnoreCase(earlier->PackageName.value_or(""), name))
                throw InvalidDataError(fmt::format("The release manifest names the package '{}' more than once", name));
        entries.push_back(&*entry);
    }
    return entries;
}

}  // namespace

ReleasePlan PlanRelease(const ZelvoFolders& layout, const GlobalConfig& cfg, const UpdateManifest& manifest,
                        const std::string& channel) {
    FirstEndpoint(cfg);  // every package URL is built on it

    ReleasePlan plan;
    plan.version = manifest.Version.value_or("");
    if (!IsUsableVersionName(plan.version))
        throw InvalidDataError(
            fmt::format("The release version '{}' is not a plain folder name", ShowControls(plan.version)));
    // The release is installed on Windows: a name it cannot hold as a folder is refused here,
    // before any download or removal, on every platform.
    if (const auto problem = WindowsNameProblem(plan.version))
        throw InvalidDataError(fmt::format("The release version '{}' {}", ShowControls(plan.version), *problem));
    plan.versionFolder = layout.VersionFolder(plan.version);

    for (const UpdatePackage* pkg : PackageEntries(manifest)) {
        PackagePlan& planned = plan.packages.emplace_back();
        planned.name = ZelvoFolders::PackageFileName(*pkg);
        if (const auto problem = WindowsNameProblem(planned.name))
            throw InvalidDataError(fmt::format("Package '{}' {}", ShowControls(planned.name), *problem));
        planned.file = layout.Package(*pkg);
        planned.url = BuildPackageUrl(cfg, manifest, *pkg, channel);
        planned.hash = pkg->Hash.value_or("");
        if (pkg->Size) planned.size = static_cast<std::uint64_t>(*pkg->Size);
        if (pkg->UnpackedSize) planned.unpackedSize = static_cast<std::uint64_t>(*pkg->UnpackedSize);
        if (pkg->ToolAs == "cp") planned.copyTarget = CopyTarget(plan.versionFolder, *pkg);
    }

    if (manifest.PostInstallHooks) {
        const auto& hooks = *manifest.PostInstallHooks;
        for (std::size_t i = 0; i < hooks.size(); ++i) {
            if (!hooks[i])
                throw InvalidDataError(fmt::format("The release manifest has an empty post-install hook at position {}", i + 1));
            plan.hooks.push_back(ToHook(*hooks[i], plan.versionFolder, plan.version));
        }
    }

    plan.clientStart = CreateProcStartInfo(manifest, layout.RootFolder());
    return plan;
}

}  // namespace zelvo
