// The two hash questions of the download phase: does a package file have to be fetched, and
// did the fetched file arrive intact.
#include <fmt/format.h>

#include "common/errors.h"
#include "update/download_manager.h"
#include "update/zelvo_archive.h"

namespace zelvo {

bool DownloadManager::HasNeedToUpdate(const UpdatePackage& pkg) {
    // A missing file simply needs downloading; it is not read.
    return !ZelvoArchive::Package(ctx.folders, pkg).IsEqualAsync(pkg.Hash.value_or(""));
}

void DownloadManager::VerifyPackage(const UpdatePackage& updatePackage, const DoStatus& /*doStatus: reports nothing*/) {
    const ZelvoArchive archive = ZelvoArchive::Package(ctx.folders, updatePackage);
    const std::string name = updatePackage.PackageName.value_or("");
    if (!archive.Exist())
        throw IntegrityError(fmt::format("Package '{}' is missing after download: {}", name, archive.archiveFile.string()));
    const std::string expected = updatePackage.Hash.value_or("");
    const std::string actual = archive.GetHashAsync();
    if (actual != expected)
        throw IntegrityError(
            fmt::format("Package '{}' failed verification: its SHA-256 is {}, the manifest expects '{}'", name, actual, expected));
}

}  // namespace zelvo
