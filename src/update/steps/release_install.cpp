#include "update/steps/release_install.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/file_copy.h"
#include "archive/unpack.h"
#include "common/text.h"
#include "platform/file_operations.h"
#include "update/steps/delta_install.h"
#include "update/steps/download_phase.h"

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

archive::PackageWork WorkOf(const PackagePlan& pkg) {
    archive::PackageWork item{pkg.name, pkg.file, pkg.copyTarget, {}};
    if (pkg.copyTarget) item.copy = [&pkg] { CopyPackage(pkg, *pkg.copyTarget); };
    return item;
}

}  // namespace

void InstallReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus,
                         const std::vector<char>& viaDelta) {
    updateStatus.stepAction()(UpdateStepKind::Install);
    const auto isDelta = [&](std::size_t i) { return i < viaDelta.size() && viaDelta[i]; };

    std::vector<archive::PackageWork> work;
    std::vector<const PackagePlan*> deltas;
    for (std::size_t i = 0; i < plan.packages.size(); ++i) {
        if (isDelta(i)) deltas.push_back(&plan.packages[i]);
        else work.push_back(WorkOf(plan.packages[i]));
    }
    const archive::UnpackEvent onUnpack = [&updateStatus](const std::string& name, bool completed) {
        updateStatus.unpackActions()(UnpackWithNameArgs{name, completed});
    };

    ZelvoFolders::MakeEmptyFolder(plan.versionFolder);
    // Packages go in side by side; where two hold the same file, the later one in manifest
    // order is the one written, whichever finishes first. The failure reported is that of
    // the earliest failing package; the next run empties the folder again.
    ctx.ThrowIfCancelled();
    std::vector<std::function<void()>> jobs;
    if (!work.empty())
        jobs.push_back([&] { archive::UnpackPackages(ctx.Runner(), work, plan.versionFolder, onUnpack, archive::DefaultUnpackConcurrency()); });
    for (const PackagePlan* pkg : deltas) jobs.push_back([&, pkg] { ApplyPackageDelta(ctx, plan, *pkg, updateStatus); });
    const std::vector<std::exception_ptr> failures = ctx.Runner().RunAll(jobs);
    if (!work.empty() && failures.front()) std::rethrow_exception(failures.front());

    // The deltas that did not fit: their packages whole, then unpacked over what they left.
    std::vector<const PackagePlan*> whole;
    for (std::size_t j = 0; j < deltas.size(); ++j) {
        const std::exception_ptr& failure = failures[j + (work.empty() ? 0 : 1)];
        if (!failure) continue;
        try {
            std::rethrow_exception(failure);
        } catch (const RunCancelled&) {
            throw;
        } catch (const InsufficientSpaceError&) {
            throw;
        } catch (...) {
            LogDeltaFallback(*deltas[j], failure);
        }
        whole.push_back(deltas[j]);
    }
    if (whole.empty()) return;
    std::vector<std::function<void()>> downloads;
    std::vector<archive::PackageWork> fallback;
    for (const PackagePlan* pkg : whole) {
        downloads.push_back([&, pkg] { DownloadWhole(ctx, *pkg, updateStatus.downloadAction()); });
        fallback.push_back(WorkOf(*pkg));
    }
    ctx.Runner().RunAllOrThrowFirst(downloads);
    ctx.ThrowIfCancelled();
    archive::UnpackPackages(ctx.Runner(), fallback, plan.versionFolder, onUnpack, archive::DefaultUnpackConcurrency());
}

}  // namespace zelvo
