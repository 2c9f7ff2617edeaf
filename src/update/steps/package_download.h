#pragma once
// The transfer of package and launcher files: streamed into their file with paced progress
// reports, a package retried and resumed, no failure leaving a file under the package's name.
// Transfers go through the context's download fetcher: with HttpClient 60 s until the response headers, and a body
// that delivers nothing for 60 s fails instead of stalling.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "common/errors.h"
#include "update/release_plan.h"
#include "update/steps/space_check.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

using DoStatus = UpdateStatusHandler::DownloadAction;

// Streams `url` into `target` in pieces of 4096 bytes (the last one shorter). Reports, paced
// by the context (ProgressPacer): the first piece, then at most one per interval or per so many
// bytes, always the last piece, and one more with unchanged values at the end of the body.
// TotalBytes is the Content-Length or -1. A non-2xx answer fails before anything is written.
// Reports are made on the transfer's thread.
void DownloadStreamWithProgressAsync(const UpdateContext& ctx, const std::string& url, std::ostream& target,
                                     const std::function<void(const DownloadProgressArgs&)>& progress);

// What a package download did, for the log and for the check that follows it.
struct PackageTransfer {
    long status = 0;                 // of the answer that completed the file
    std::int64_t bytes = 0;          // the file's size
    std::int64_t resumedBytes = 0;   // kept from an earlier attempt or run, not fetched again
    int retries = 0;
    std::chrono::milliseconds duration{0};  // all attempts and pauses
};

// Every transfer stops with an error the moment it passes the file's size (the document's, or
// without one the free space) or stays below the context's minimum rate (transfer_guard.h).

// Three attempts 5 s apart (one for a package the host does not have); between two a report of
// 0 of 0 resets the package's row. The bytes of a broken attempt are kept (see PartialDownload)
// and the next attempt, or the next start, asks for the rest. Logs one line with what the
// download took.
// An answer that says the host does not have the package (404, 410): not retried, since a
// published package never changes; the run reads the manifest again instead.
bool IsMissingOnHost(const HttpError& e);

// With `budget`, each answer's size is counted before its first byte is written; a refusal
// (InsufficientSpaceError) is not retried.
PackageTransfer DownloadPackage(const UpdateContext& ctx, const PackagePlan& pkg, const DoStatus& doStatus,
                                SpaceBudget* budget = nullptr);
// The launcher into the packages folder as launcher.bin, one attempt, reported as "Launcher";
// `size` is the bootstrap document's.
void DownloadLauncherPackage(const UpdateContext& ctx, const std::string& url, std::optional<std::int64_t> size,
                             const DoStatus& doStatus);

}  // namespace zelvo
