#include "update/steps/package_download.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/errors.h"
#include "common/file_copy.h"
#include "common/log.h"
#include "update/progress_pacer.h"
#include "update/progress_relay.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr int kAttempts = 3;
constexpr auto kRetryPause = std::chrono::seconds(5);

// A relay that hands the transfer's reports, with the package's name, to `doStatus` on the pool.
std::shared_ptr<ProgressRelay> RelayTo(TaskRunner& runner, std::string name, DoStatus doStatus) {
    return ProgressRelay::Create(runner, [name = std::move(name), doStatus = std::move(doStatus)](const DownloadProgressArgs& args) {
        doStatus(DownloadProgressWithNameArgs{name, args.BytesReceived, args.TotalBytes, false});
    });
}

void EnsureFolderOf(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw IoError(fmt::format("Cannot create folder {}: {}", file.parent_path().string(), ec.message()));
}

// One transfer into `file`, which is deleted first and written from scratch, and deleted again
// when the transfer fails.
void DownloadToFile(const UpdateContext& ctx, const std::string& url, const fs::path& file, const std::string& name,
                    const DoStatus& doStatus) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw IoError(fmt::format("Cannot delete {}: {}", file.string(), ec.message()));

    std::ofstream writer(file, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!writer) throw IoError(fmt::format("Cannot open {} for writing: {}", file.string(), std::strerror(errno)));

    std::exception_ptr failure;
    auto relay = RelayTo(ctx.Runner(), name, doStatus);
    try {
        DownloadStreamWithProgressAsync(ctx, url, writer, [&relay](const DownloadProgressArgs& args) { relay->Push(args); });
    } catch (...) {
        failure = std::current_exception();
    }
    relay->Flush();
    errno = 0;
    writer.close();  // flushes; closed on both paths
    if (!failure && writer.fail())
        failure = std::make_exception_ptr(IoError("Cannot write the download: " + FileFailureText(errno, file)));
    if (failure) {
        // A failed transfer leaves no file: a partial one would only be found and fetched again.
        fs::remove(file, ec);
        std::rethrow_exception(failure);
    }
}

}  // namespace

void DownloadStreamWithProgressAsync(const UpdateContext& ctx, const std::string& url, std::ostream& target,
                                     const std::function<void(const DownloadProgressArgs&)>& progress) {
    std::int64_t totalBytes = -1;
    std::int64_t receivedBytes = 0;
    ProgressPacer pacer(ctx.progressPace);
    // Received data is gathered into one fixed buffer and written out in pieces of exactly
    // kChunkSize (the last one shorter), whatever sizes the network delivers: memory
    // independent of the package size.
    std::array<char, kChunkSize> buffer;
    std::size_t filled = 0;

    auto writePiece = [&] {
        errno = 0;  // the stream keeps only a failure bit; the system's reason is read right after
        target.write(buffer.data(), static_cast<std::streamsize>(filled));
        if (!target)
            throw IoError(fmt::format("Cannot write the download of {}: {}", url,
                                      errno ? std::generic_category().message(errno) : "the write failed"));
        receivedBytes += static_cast<std::int64_t>(filled);
        filled = 0;
        if (pacer.Due(receivedBytes)) progress(DownloadProgressArgs{receivedBytes, totalBytes});
    };

    ctx.Downloads().GetStream(
        url,
        [&](const net::ResponseHead& head) {
            totalBytes = head.contentLength ? static_cast<std::int64_t>(*head.contentLength) : -1;
        },
        [&](const char* data, std::size_t size) {
            ctx.ThrowIfCancelled();  // aborts the transfer
            while (size > 0) {
                const std::size_t n = std::min(size, kChunkSize - filled);
                std::memcpy(buffer.data() + filled, data, n);
                filled += n;
                data += n;
                size -= n;
                if (filled == kChunkSize) writePiece();
            }
        },
        [&] { ctx.ThrowIfCancelled(); });  // also while no data comes
    if (filled > 0) writePiece();
    // The last byte is always reported, then the end of the body with unchanged values.
    if (receivedBytes > 0 && pacer.Pending(receivedBytes)) progress(DownloadProgressArgs{receivedBytes, totalBytes});
    progress(DownloadProgressArgs{receivedBytes, totalBytes});
}

void DownloadPackage(const UpdateContext& ctx, const PackagePlan& pkg, const DoStatus& doStatus) {
    EnsureFolderOf(pkg.file);
    for (int attempt = 1;; ++attempt) {
        try {
            DownloadToFile(ctx, pkg.url, pkg.file, pkg.name, doStatus);
            return;
        } catch (const RunCancelled&) {
            throw;
        } catch (...) {
            const std::string failure = FullText(std::current_exception());
            if (attempt >= kAttempts) {
                Log().error("Downloading {UpdatePackagePackageName} totally failed, {Exception}, throw",
                            fmt::arg("UpdatePackagePackageName", pkg.name), fmt::arg("Exception", failure));
                throw;
            }
            doStatus(DownloadProgressWithNameArgs{pkg.name, 0, 0, false});  // resets the row
            Log().warn("Trying {Attempt} failed, {Exception}, retry...", fmt::arg("Attempt", attempt),
                       fmt::arg("Exception", failure));
        }
        ctx.Pause(kRetryPause);
    }
}

void DownloadLauncherPackage(const UpdateContext& ctx, const std::string& url, const DoStatus& doStatus) {
    const fs::path file = ctx.folders.LauncherPackage();
    EnsureFolderOf(file);
    DownloadToFile(ctx, url, file, "Launcher", doStatus);
}

}  // namespace zelvo
