#include "update/steps/package_download.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "common/errors.h"
#include "common/file_copy.h"
#include "common/log.h"
#include "common/system_error.h"
#include "platform/file_operations.h"
#include "update/partial_download.h"
#include "update/progress_pacer.h"
#include "update/progress_relay.h"
#include "update/transfer_guard.h"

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
    platform::CreateFolders(file.parent_path(), ec);
    if (ec) throw IoError(fmt::format("Cannot create folder {}: {}", file.parent_path().string(), ec.message()));
}

void RemoveFile(const fs::path& file) {
    std::error_code ec;
    platform::RemoveFile(file, ec);
    if (ec) throw IoError(fmt::format("Cannot delete {}: {}", file.string(), ec.message()));
}

void OpenForWriting(std::ofstream& writer, const fs::path& file, std::ios::openmode mode) {
    writer.open(file, std::ios::binary | std::ios::out | mode);
    if (!writer) throw IoError(fmt::format("Cannot open {} for writing: {}", file.string(), CrtFileErrorText(errno)));
}

// Sees the response head before any body byte and answers how many bytes of the file are
// already there (the count the reports start from); it throws to refuse the answer.
using HeadCheck = std::function<std::int64_t(const net::ResponseHead&)>;

FreeSpaceOf ContextFreeSpace(const UpdateContext& ctx) {
    return [&ctx](const fs::path& folder) { return ctx.FreeSpace(folder); };
}

constexpr TransferLimit kUnlimited{std::numeric_limits<std::int64_t>::max(), ""};

// DownloadStreamWithProgressAsync with request headers, a check of the head and a limit on the
// bytes of the file (transfer_guard.h); the context's minimum rate applies.
void Stream(const UpdateContext& ctx, const std::string& url, const net::RequestOptions& options, const HeadCheck& check,
            const TransferLimit& limit, std::ostream& target,
            const std::function<void(const DownloadProgressArgs&)>& progress) {
    std::int64_t totalBytes = -1;
    std::int64_t receivedBytes = 0;
    ProgressPacer pacer(ctx.progressPace);
    TransferGuard guard(url, limit, ctx.minimumRate, ctx.transferClock);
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
                                      errno ? CrtFileErrorText(errno) : "the write failed"));
        receivedBytes += static_cast<std::int64_t>(filled);
        filled = 0;
        if (pacer.Due(receivedBytes)) progress(DownloadProgressArgs{receivedBytes, totalBytes});
    };

    // Bytes that arrived before a broken transfer are kept: a resumed download asks from there.
    const auto keepBuffered = [&] {
        if (filled == 0 || !target) return;
        target.write(buffer.data(), static_cast<std::streamsize>(filled));
        filled = 0;
    };
    try {
        ctx.Downloads().GetStream(
            url,
            [&](const net::ResponseHead& head) {
                receivedBytes = check ? check(head) : 0;
                guard.Begin(receivedBytes);
                if (head.contentLength) totalBytes = receivedBytes + static_cast<std::int64_t>(*head.contentLength);
                if (totalBytes >= 0) guard.Limit(totalBytes);  // announced too long: not a byte is taken
                // A resumed transfer shows the bytes it keeps at once.
                if (receivedBytes > 0 && pacer.Due(receivedBytes)) progress(DownloadProgressArgs{receivedBytes, totalBytes});
            },
            [&](const char* data, std::size_t size) {
                ctx.ThrowIfCancelled();  // aborts the transfer
                guard.Count(receivedBytes + static_cast<std::int64_t>(filled + size));
                while (size > 0) {
                    const std::size_t n = std::min(size, kChunkSize - filled);
                    std::memcpy(buffer.data() + filled, data, n);
                    filled += n;
                    data += n;
                    size -= n;
                    if (filled == kChunkSize) writePiece();
                }
            },
            [&] {  // also while no data comes
                ctx.ThrowIfCancelled();
                guard.Check();
            },
            options);
    } catch (...) {
        keepBuffered();
        throw;
    }
    if (filled > 0) writePiece();
    // The last byte is always reported, then the end of the body with unchanged values.
    if (receivedBytes > 0 && pacer.Pending(receivedBytes)) progress(DownloadProgressArgs{receivedBytes, totalBytes});
    progress(DownloadProgressArgs{receivedBytes, totalBytes});
}

// Runs one transfer into `file` through a relay to `doStatus`, then closes the file (flushing
// it) on every path. Returns the transfer's failure, or a write failure of the file.
std::exception_ptr TransferInto(const UpdateContext& ctx, const std::string& name, const DoStatus& doStatus,
                                std::ofstream& writer, const fs::path& file,
                                const std::function<void(const std::function<void(const DownloadProgressArgs&)>&)>& transfer) {
    std::exception_ptr failure;
    auto relay = RelayTo(ctx.Runner(), name, doStatus);
    try {
        transfer([&relay](const DownloadProgressArgs& args) { relay->Push(args); });
    } catch (...) {
        failure = std::current_exception();
    }
    relay->Flush();
    if (writer.is_open()) {
        errno = 0;
        writer.close();
        if (!failure && writer.fail())
            failure = std::make_exception_ptr(IoError("Cannot write the download: " + FileFailureText(errno, file)));
    }
    return failure;
}

// One transfer into `file`, which is deleted first and written from scratch, and deleted again
// when the transfer fails.
void DownloadToFile(const UpdateContext& ctx, const std::string& url, const fs::path& file, const std::string& name,
                    const TransferLimit& limit, const DoStatus& doStatus) {
    RemoveFile(file);
    std::ofstream writer;
    OpenForWriting(writer, file, std::ios::trunc);
    const std::exception_ptr failure = TransferInto(ctx, name, doStatus, writer, file, [&](const auto& progress) {
        Stream(ctx, url, {}, {}, limit, writer, progress);
    });
    if (failure) {
        std::error_code ec;
        fs::remove(file, ec);
        std::rethrow_exception(failure);
    }
}

// An answer to a resumed request that holds other bytes than the ones asked for.
struct ResumeRefused {};

// Whether the bytes of a failed transfer are no part of the file: past its size.
bool PastItsSize(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const IntegrityError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Whether a resumed request failed because the host would not send the rest as asked.
bool Refused(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ResumeRefused&) {
        return true;
    } catch (const HttpError& e) {
        return e.Status() == 416;
    } catch (...) {
        return false;
    }
}

// One attempt at a package. Its bytes go to the partial file, which outlives a failed attempt,
// a cancelled run and a killed process, with the validator (ETag, else Last-Modified) of the
// answer they came from. An attempt that finds both asks for the rest only, guarded by
// If-Range; an answer that is not exactly that rest (200, 416, a range that starts elsewhere
// or of an encoded body, another validator) discards them and the transfer starts from the first byte. A host that
// sends no validator gets no resume: nothing would tell its bytes from a newer file's.
PackageTransfer DownloadResumable(const UpdateContext& ctx, const PackagePlan& pkg, const DoStatus& doStatus,
                                  SpaceBudget* budget) {
    const PartialDownload partial = PartialDownload::Of(pkg.file);
    RemoveFile(pkg.file);
    const std::string validator = partial.ReadValidator();
    std::error_code ec;
    std::int64_t held = validator.empty() ? 0 : static_cast<std::int64_t>(fs::file_size(partial.data, ec));
    const std::optional<std::int64_t> size =
        pkg.size ? std::optional<std::int64_t>(static_cast<std::int64_t>(*pkg.size)) : std::nullopt;
    if (ec || (size && held > *size)) held = 0;

    for (;;) {
        if (held == 0) partial.Discard();
        net::RequestOptions options;
        if (held > 0) options.headers = {{"Range", fmt::format("bytes={}-", held)}, {"If-Range", validator}};

        PackageTransfer result;
        std::ofstream writer;
        const HeadCheck check = [&](const net::ResponseHead& head) -> std::int64_t {
            const std::string sent = !head.etag.empty() ? head.etag : head.lastModified;
            // A range of an encoded answer counts encoded bytes: never the rest of the file.
            const bool resumed = held > 0 && head.status == 206 && sent == validator && head.contentEncoding.empty() &&
                                 head.contentRange.starts_with(fmt::format("bytes {}-", held));
            if (held > 0 && head.status == 206 && !resumed) throw ResumeRefused{};
            result.status = head.status;
            result.resumedBytes = resumed ? held : 0;
            if (budget && head.contentLength)
                budget->ExpectDownload(pkg.name, *head.contentLength, result.resumedBytes + *head.contentLength);
            OpenForWriting(writer, partial.data, resumed ? std::ios::app : std::ios::trunc);
            // An empty partial file is never resumed, so the validator may come before the data.
            if (!resumed) partial.KeepValidator(sent);
            return result.resumedBytes;
        };
        const std::exception_ptr failure = TransferInto(ctx, pkg.name, doStatus, writer, partial.data, [&](const auto& progress) {
            Stream(ctx, pkg.url, options, check, LimitFor(size, "release manifest", pkg.file.parent_path(), ContextFreeSpace(ctx), held),
                   writer, progress);
        });
        if (failure && held > 0 && Refused(failure)) {
            Log().info("{package}: the host did not resume at {offset} bytes, downloading from the first byte",
                       fmt::arg("package", pkg.name), fmt::arg("offset", held));
            held = 0;
            continue;
        }
        if (failure && PastItsSize(failure)) partial.Discard();
        if (failure) std::rethrow_exception(failure);
        partial.Complete(pkg.file);
        return result;
    }
}

// After a failed attempt (the failure being handled): whether another one follows, logged.
bool Retry(int attempt, const PackagePlan& pkg, const DoStatus& doStatus) {
    const std::string failure = FullText(std::current_exception());
    if (attempt >= kAttempts) {
        Log().error("Downloading {UpdatePackagePackageName} totally failed, {Exception}, throw",
                    fmt::arg("UpdatePackagePackageName", pkg.name), fmt::arg("Exception", failure));
        return false;
    }
    doStatus(DownloadProgressWithNameArgs{pkg.name, 0, 0, false});  // resets the row
    Log().warn("Trying {Attempt} failed, {Exception}, retry...", fmt::arg("Attempt", attempt),
               fmt::arg("Exception", failure));
    return true;
}

}  // namespace

bool IsMissingOnHost(const HttpError& e) { return e.Status() == 404 || e.Status() == 410; }

void DownloadStreamWithProgressAsync(const UpdateContext& ctx, const std::string& url, std::ostream& target,
                                     const std::function<void(const DownloadProgressArgs&)>& progress) {
    Stream(ctx, url, {}, {}, kUnlimited, target, progress);
}

PackageTransfer DownloadPackage(const UpdateContext& ctx, const PackagePlan& pkg, const DoStatus& doStatus,
                                SpaceBudget* budget) {
    const auto start = std::chrono::steady_clock::now();
    EnsureFolderOf(pkg.file);
    for (int attempt = 1;; ++attempt) {
        try {
            PackageTransfer result = DownloadResumable(ctx, pkg, doStatus, budget);
            result.retries = attempt - 1;
            result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::error_code ec;
            result.bytes = static_cast<std::int64_t>(fs::file_size(pkg.file, ec));
            Log().info("downloaded {package} from {url}: {size} bytes, status {status}, {duration} ms, resumed {resumed} bytes, "
                       "{retries} retries",
                       fmt::arg("package", pkg.name), fmt::arg("url", pkg.url), fmt::arg("size", result.bytes),
                       fmt::arg("status", result.status), fmt::arg("duration", result.duration.count()),
                       fmt::arg("resumed", result.resumedBytes), fmt::arg("retries", result.retries));
            return result;
        } catch (const RunCancelled&) {
            throw;
        } catch (const InsufficientSpaceError&) {
            throw;  // another attempt finds no more room
        } catch (const HttpError& e) {
            // A package is never changed once published: one the host does not have is a
            // release withdrawn meanwhile, which the run answers by reading the manifest again.
            if (IsMissingOnHost(e)) {
                Log().error("{package} is not on the host, {Exception}", fmt::arg("package", pkg.name),
                            fmt::arg("Exception", FullText(std::current_exception())));
                throw;
            }
            if (!Retry(attempt, pkg, doStatus)) throw;
        } catch (...) {
            if (!Retry(attempt, pkg, doStatus)) throw;
        }
        ctx.Pause(kRetryPause);
    }
}

void DownloadLauncherPackage(const UpdateContext& ctx, const std::string& url, std::optional<std::int64_t> size,
                             const DoStatus& doStatus) {
    const fs::path file = ctx.folders.LauncherPackage();
    EnsureFolderOf(file);
    DownloadToFile(ctx, url, file, "Launcher", LimitFor(size, "bootstrap document", file.parent_path(), ContextFreeSpace(ctx)), doStatus);
}

}  // namespace zelvo
