/*
 * Merges download reports by name under one mutex, between the threads that report and the one
 * that applies.
 */
#include "ui/kept_download_reports.h"

#include <algorithm>
#include <utility>

namespace zelvo::ui {

bool KeptDownloadReports::Keep(const DownloadProgressWithNameArgs& args) {
    std::lock_guard lock(mutex_);
    auto kept = std::find_if(reports_.begin(), reports_.end(),
                             [&](const DownloadProgressWithNameArgs& r) { return r.name == args.name; });
    if (kept != reports_.end()) *kept = args;
    else reports_.push_back(args);
    return !std::exchange(takePending_, true);
}

std::vector<DownloadProgressWithNameArgs> KeptDownloadReports::Take() {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that empties the list, so a report arriving next schedules a new
    // take.
    takePending_ = false;
    return std::exchange(reports_, {});
}

}  // namespace zelvo::ui
