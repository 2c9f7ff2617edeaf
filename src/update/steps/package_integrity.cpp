#include "update/steps/package_integrity.h"

#include <fmt/format.h>

#include "common/errors.h"
#include "update/zelvo_archive.h"

namespace zelvo {

bool HasNeedToUpdate(const PackagePlan& pkg) {
    // A file of another size than the manifest's is another file: not read (a previous
    // release's package of the same name, which a delta update leaves in the folder).
    std::error_code ec;
    if (pkg.size && std::filesystem::file_size(pkg.file, ec) != *pkg.size && !ec) return true;
    return !ZelvoArchive{pkg.file}.IsEqualAsync(pkg.hash);
}

void VerifyPackage(const PackagePlan& pkg) {
    const ZelvoArchive archive{pkg.file};
    if (!archive.Exist())
        throw IntegrityError(fmt::format("Package '{}' is missing after download: {}", pkg.name, archive.archiveFile.string()));
    const std::string actual = archive.GetHashAsync();
    if (actual != pkg.hash) {
        // A file that fails its check is never left where a later step or start could take it.
        std::error_code ignored;
        std::filesystem::remove(pkg.file, ignored);
        throw IntegrityError(fmt::format("Package '{}' failed verification: its SHA-256 is {}, the manifest expects '{}'",
                                         pkg.name, actual, pkg.hash));
    }
}

}  // namespace zelvo
