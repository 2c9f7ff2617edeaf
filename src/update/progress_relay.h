#pragma once
// Carries the byte reports of one transfer to its listener on the task runner, off the
// transfer's own path. Waking a pool thread for every 4 KiB report would cost the transfer
// more than the transfer itself, so reports are queued in order and handed over in batches:
// a delivery task is posted when the previous one has finished and either some time has
// passed or many reports are waiting, and always by Flush. Every report reaches the listener,
// in order; only when the listener falls far behind do waiting reports collapse into the
// newest one, so that memory never grows with the size of the package.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/task_runner.h"
#include "update/status/update_status_handler.h"

namespace zelvo {

class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
public:
    using Listener = std::function<void(const DownloadProgressArgs&)>;

    static std::shared_ptr<ProgressRelay> Create(TaskRunner& runner, Listener listener);

    // Called on the transfer's thread; never waits for the listener.
    void Push(const DownloadProgressArgs& args);
    // Hands over whatever is waiting (the end of a transfer).
    void Flush();

    static constexpr std::size_t kMaxWaiting = 65536;  // 1 MiB of reports
    static constexpr std::size_t kBatch = 256;
    static constexpr std::chrono::milliseconds kInterval{10};

private:
    ProgressRelay(TaskRunner& runner, Listener listener) : runner_(runner), listener_(std::move(listener)) {}
    void ScheduleLocked();
    void Deliver();

    TaskRunner& runner_;
    Listener listener_;
    std::mutex mutex_;
    std::vector<DownloadProgressArgs> waiting_;
    bool scheduled_ = false;
    std::chrono::steady_clock::time_point lastScheduled_{};
};

}  // namespace zelvo
