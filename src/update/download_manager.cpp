#include "update/download_manager.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo {

DownloadManager::DownloadManager(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest)
    : ctx(ctx), cfg(std::move(cfg)), manifest(std::move(manifest)) {}

std::vector<UpdatePackage> ReleasePackages(const UpdateManifest& manifest) {
    std::vector<UpdatePackage> packages;
    if (!manifest.Packages) return packages;
    for (std::size_t i = 0; i < manifest.Packages->size(); ++i) {
        const auto& entry = (*manifest.Packages)[i];
        if (!entry)
            throw InvalidDataError(fmt::format("The release manifest has an empty package entry at position {}", i + 1));
        // A missing name is refused with the package's own error when its file is asked for.
        const std::string name = entry->PackageName.value_or("");
        for (const auto& earlier : packages)
            if (!name.empty() && text::EqualsIgnoreCase(earlier.PackageName.value_or(""), name))
                throw InvalidDataError(fmt::format("The release manifest names the package '{}' more than once", name));
        packages.push_back(*entry);
    }
    return packages;
}

}  // namespace zelvo
