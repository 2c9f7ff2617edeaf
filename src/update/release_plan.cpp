#include "update/release_plan.h"

#include <fmt/format.h>

#include "common/contained_path.h"
#include "common/errors.h"
#include "common/log.h"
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

bool IsHashText(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// An address below the endpoint that stays there and needs no escaping in a URL.
bool IsPlainAddress(const std::string& path) {
    if (path.empty() || path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/+~") !=
                            std::string::npos)
        return false;
    const ContainedPath place = ResolveContained(path);
    return place.Inside() && place.Under("").generic_string() == path;
}

// The installed copy of `planned`, when the installed release can be a delta's base: another
// version, its folder on the disk, its package of the same name with a hash.
struct InstalledBase {
    std::string version;
    fs::path folder;
    std::string hash;
};

std::optional<InstalledBase> BaseOf(const ZelvoFolders& layout, const std::optional<UpdateManifest>& installed,
                                    const std::string& version, const std::string& name) {
    if (!installed || !installed->Version || !installed->Packages) return std::nullopt;
    const std::string& base = *installed->Version;
    if (!IsUsableVersionName(base) || text::EqualsIgnoreCase(base, version)) return std::nullopt;
    for (const auto& pkg : *installed->Packages) {
        if (!pkg || !pkg->Hash || !text::EqualsIgnoreCase(pkg->PackageName.value_or(""), name)) continue;
        std::error_code ec;
        const fs::path folder = layout.VersionFolder(base);
        if (!fs::is_directory(folder, ec)) return std::nullopt;
        return InstalledBase{base, folder, *pkg->Hash};
    }
    return std::nullopt;
}

std::shared_ptr<const DeltaPlan> PlanDelta(const ZelvoFolders& layout, const GlobalConfig& cfg, const UpdatePackage& pkg,
                                           const PackagePlan& planned, const std::string& version,
                                           const std::optional<UpdateManifest>& installed) {
    if (!pkg.Deltas || pkg.Deltas->empty()) return nullptr;
    const auto base = BaseOf(layout, installed, version, planned.name);
    if (!base || base->hash == planned.hash) return nullptr;
    for (const auto& delta : *pkg.Deltas) {
        if (!delta || delta->BaseHash != base->hash) continue;
        const std::string path = delta->Path.value_or("");
        const std::string hash = delta->Hash.value_or("");
        if (!IsPlainAddress(path) || !IsHashText(hash) || !delta->Size) {
            Log().warn("{package}: the delta from {base} is not usable (address '{path}', hash '{hash}'), the package comes "
                       "whole", fmt::arg("package", planned.name), fmt::arg("base", base->version),
                       fmt::arg("path", ShowControls(path)), fmt::arg("hash", ShowControls(hash)));
            return nullptr;
        }
        auto plan = std::make_shared<DeltaPlan>();
        plan->transfer.name = planned.name;
        plan->transfer.file = layout.PackagesFolder() / fmt::format("{}.{}.delta", planned.name, hash.substr(0, 16));
        plan->transfer.url = "https://" + FirstEndpoint(cfg) + "/" + path;
        plan->transfer.hash = hash;
        plan->transfer.size = static_cast<std::uint64_t>(*delta->Size);
        plan->baseVersion = base->version;
        plan->baseFolder = base->folder;
        return plan;
    }
    return nullptr;
}

}  // namespace

ReleasePlan PlanRelease(const ZelvoFolders& layout, const GlobalConfig& cfg, const UpdateManifest& manifest,
                        const std::string& channel, const std::optional<UpdateManifest>& installed) {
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
        planned.delta = PlanDelta(layout, cfg, *pkg, planned, plan.version, installed);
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
