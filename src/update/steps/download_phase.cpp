#include "update/steps/download_phase.h"

#include <functional>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "update/partial_download.h"
#include "update/steps/delta_install.h"
#include "update/steps/package_download.h"
#include "update/steps/package_integrity.h"
#include "update/steps/space_check.h"

namespace zelvo {
namespace {

// A resumed file is checked like any other; when it does not match, the host may have changed
// the file under an unchanged validator, so it is fetched once more from the first byte.
void VerifyOrFetchAnew(const UpdateContext& ctx, const PackagePlan& pkg, const PackageTransfer& transfer,
                       const DoStatus& doStatus) {
    try {
        VerifyPackage(pkg);
        return;
    } catch (const IntegrityError& e) {
        if (transfer.resumedBytes == 0) throw;
        Log().warn("{package} does not match its hash after a resumed download, downloading it anew: {reason}",
                   fmt::arg("package", pkg.name), fmt::arg("reason", e.what()));
    }
    PartialDownload::Of(pkg.file).Discard();
    DownloadPackage(ctx, pkg, doStatus);
    VerifyPackage(pkg);
}

// The delta of `pkg` in the packages folder with its hash: downloaded unless it is there
// already. Any failure is the caller's to answer with the whole package.
void FetchDelta(const UpdateContext& ctx, const PackagePlan& pkg, bool download, const DoStatus& doStatus, SpaceBudget* budget) {
    const PackagePlan& transfer = pkg.delta->transfer;
    if (!download) return;
    DownloadPackage(ctx, transfer, doStatus, budget);
    try {
        VerifyPackage(transfer);
    } catch (const IntegrityError&) {
        std::error_code ignored;
        std::filesystem::remove(transfer.file, ignored);
        throw;
    }
}

void DiscardQuietly(const PackagePlan& pkg) {
    try {
        PartialDownload::Of(pkg.file).Discard();
    } catch (...) {
        LogFailure("cannot remove a partial download", std::current_exception());
    }
}

}  // namespace

void DownloadWhole(const UpdateContext& ctx, const PackagePlan& pkg, const DoStatus& doStatus) {
    VerifyOrFetchAnew(ctx, pkg, DownloadPackage(ctx, pkg, doStatus), doStatus);
}

DownloadOutcome DownloadReleaseAsync(const UpdateContext& ctx, const ReleasePlan& plan, const UpdateStatusHandler& updateStatus) {
    const auto start = std::chrono::steady_clock::now();
    updateStatus.stepAction()(UpdateStepKind::Download);
    const std::vector<PackagePlan>& packages = plan.packages;

    // Hash checks side by side; the downloads keep manifest order whatever order they end in.
    // A package the folder holds whole is installed from there, its delta or not.
    std::vector<char> required(packages.size(), 0), deltaRequired(packages.size(), 0);
    std::vector<std::function<void()>> checks;
    for (std::size_t i = 0; i < packages.size(); ++i)
        checks.push_back([&, i] {
            required[i] = HasNeedToUpdate(packages[i]) ? 1 : 0;
            if (required[i] && packages[i].delta) deltaRequired[i] = HasNeedToUpdate(packages[i].delta->transfer) ? 1 : 0;
        });
    ctx.Runner().RunAllOrThrowFirst(checks);

    SpaceBudget budget(ctx, plan, required, deltaRequired);
    budget.CheckBeforeDownloads();

    const DoStatus& doStatus = updateStatus.downloadAction();
    std::vector<PackageTransfer> transfers(packages.size());
    DownloadOutcome outcome;
    outcome.viaDelta.assign(packages.size(), 0);
    std::vector<std::function<void()>> downloads, verifications;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (!required[i]) continue;
        const PackagePlan* pkg = &packages[i];
        PackageTransfer* transfer = &transfers[i];
        downloads.push_back([&, i, pkg, transfer] {
            if (pkg->delta) {
                try {
                    FetchDelta(ctx, *pkg, deltaRequired[i], doStatus, &budget);
                    outcome.viaDelta[i] = 1;
                    return;
                } catch (const RunCancelled&) {
                    throw;
                } catch (const InsufficientSpaceError&) {
                    throw;
                } catch (...) {
                    LogDeltaFallback(*pkg, std::current_exception());
                    doStatus(DownloadProgressWithNameArgs{pkg->name, 0, 0, false});  // the row starts again
                }
            }
            *transfer = DownloadPackage(ctx, *pkg, doStatus, &budget);
        });
        verifications.push_back([&, i, pkg, transfer] {
            if (!outcome.viaDelta[i]) VerifyOrFetchAnew(ctx, *pkg, *transfer, doStatus);
        });
    }
    try {
        ctx.Runner().RunAllOrThrowFirst(downloads);
    } catch (const InsufficientSpaceError&) {
        // Short of room nothing stays half-written: the partial downloads go too.
        for (std::size_t i = 0; i < packages.size(); ++i)
            if (required[i]) DiscardQuietly(packages[i]);
        throw;
    }
    const auto downloaded = std::chrono::steady_clock::now();

    updateStatus.stepAction()(UpdateStepKind::Verify);
    ctx.Runner().RunAllOrThrowFirst(verifications);

    Log().info("download is success, next...");
    outcome.download = std::chrono::duration_cast<std::chrono::milliseconds>(downloaded - start);
    outcome.verify = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - downloaded);
    return outcome;
}

}  // namespace zelvo
