#include "update/steps/release_install.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/file_copy.h"
#include "archive/unpack.h"
#include "common/text.h"
#include "platform/file_operations.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

void CopyPackage(const PackagePlan& pkg, const fs::path& target) {
    std::error_code ec;
    platform::CreateFolders(target.parent_path(), ec);
    if (ec) throw IoError(fmt::format("Cannot copy package '{}': {}: {}", pkg.name, ec.message(), text::PathText(target.parent_path())));
    try {
        CopyFileContent(pkg.file, target);
    } catch (const IoError& e) {
        throw IoError(fmt::format("Cannot copy package '{}': {}", pkg.name, e.what()));
    }
}

}  // namespace

void InstallReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus) {
    updateStatus.stepAction()(UpdateStepKind::Install);

    std::vector<archive::PackageWork> work;
    for (const PackagePlan& pkg : plan.packages) {
        archive::PackageWork item{pkg.name, pkg.file, pkg.copyTarget, {}};
        if (pkg.copyTarget) item.copy = [&pkg] { CopyPackage(pkg, *pkg.copyTarget); };
        work.push_back(std::move(item));
    }

    ZelvoFolders::MakeEmptyFolder(plan.versionFolder);
    // Packages go in side by side; where two hold the same file, the later one in manifest
    // order is the one written, whichever finishes first. The failure reported is that of
    // the earliest failing package; the next run empties the folder again.
    ctx.ThrowIfCancelled();
    archive::UnpackPackages(ctx.Runner(), work, plan.versionFolder, [&updateStatus](const std::string& name, bool completed) {
        updateStatus.unpackActions()(UnpackWithNameArgs{name, completed});
    }, archive::DefaultUnpackConcurrency());
}

}  // namespace zelvo
