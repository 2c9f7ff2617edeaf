#pragma once
// Download reports come from the run's threads by the thousand per second, more than a window
// can draw: it keeps the newest report of each download and applies the kept ones at most once
// per frame on its UI thread.
#include <mutex>
#include <vector>

#include "update/status/update_status_handler.h"

namespace zelvo::ui {

class KeptDownloadReports {
public:
    // Any thread. Replaces the kept report of the same download, or keeps `args` after the
    // others. True for the first report since the last Take: the caller schedules one.
    bool Keep(const DownloadProgressWithNameArgs& args);
    // The kept reports in first-come order; the next Keep starts anew.
    std::vector<DownloadProgressWithNameArgs> Take();

private:
    std::mutex mutex_;
    std::vector<DownloadProgressWithNameArgs> reports_;
    bool takePending_ = false;
};

}  // namespace zelvo::ui
