/*
 * Queues reports under a mutex and delivers them from a posted task. While scheduled_ is set, no
 * second task is posted, so batches reach the listener one after another and in order.
 */
#include "update/progress_relay.h"


namespace zelvo {

std::shared_ptr<ProgressRelay> ProgressRelay::Create(TaskRunner& runner, Listener listener) {
    return std::shared_ptr<ProgressRelay>(new ProgressRelay(runner, std::move(listener)));
}

void ProgressRelay::Push(const DownloadProgressArgs& args) {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMaxWaiting)
        waiting_.back() = args;  // the listener is far behind: keep the newest values only
    else
        waiting_.push_back(args);
    if (scheduled_) return;
    if (waiting_.size() >= kBatch || std::chrono::steady_clock::now() - lastScheduled_ >= kInterval) ScheduleLocked();
}

void ProgressRelay::Flush() {
    std::lock_guard lock(mutex_);
    if (!scheduled_ && !waiting_.empty()) ScheduleLocked();
}

void ProgressRelay::ScheduleLocked() {
    scheduled_ = true;
    lastScheduled_ = std::chrono::steady_clock::now();
    // The captured pointer keeps the relay alive until the task has run.
    runner_.Post([self = shared_from_this()] { self->Deliver(); });
}

void ProgressRelay::Deliver() {
    std::vector<DownloadProgressArgs> batch;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                // Cleared under the lock that saw the queue empty, so a later Push or Flush can
                // post again.
                scheduled_ = false;
                return;
            }
            // Taking the whole queue lets the listener run without the lock.
            batch.swap(waiting_);
        }
        for (const auto& args : batch) {
            try {
                listener_(args);
            } catch (...) {
                // A failing listener has nobody to report to; the transfer goes on.
            }
        }
        batch.clear();
    }
}

}  // namespace zelvo
