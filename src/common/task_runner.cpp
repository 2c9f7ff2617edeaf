/*
 * Runs posted work on a fixed set of threads and spreads batches over the same threads. Post
 * queues an item and wakes a Worker; RunAll posts helpers that share a Batch with the caller, and
 * each claims jobs by index until none is left. The mutex_ guards queue_, busy_ and stopping_,
 * while a Batch has its own lock for counting finished jobs.
 */
#include "common/task_runner.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace zelvo {
namespace {

// The shared state of one RunAll: jobs are claimed by index, by the caller and by the
// workers it enlisted, until none is left.
struct Batch {
    const std::vector<std::function<void()>>& jobs;  // read only while the caller waits
    // Copied because a late helper still compares against it after RunAll has returned and the
    // caller's jobs may be gone.
    const std::size_t count;
    std::vector<std::exception_ptr> failures;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t finished = 0;

    explicit Batch(const std::vector<std::function<void()>>& j) : jobs(j), count(j.size()), failures(j.size()) {}

    void Work() {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                jobs[i]();
            } catch (...) {
                // Each index is claimed once, so this slot has a single writer and needs no lock.
                failures[i] = std::current_exception();
            }
            std::lock_guard lock(mutex);
            if (++finished == count) done.notify_all();
        }
    }
};

}  // namespace

// With 2 cores the default is max(4, 2) + 1 = 5 threads; an unknown core count, reported as 0,
// gives 5 too.
TaskRunner::TaskRunner(unsigned threads)
    : count_(threads != 0 ? threads : std::max(4u, std::thread::hardware_concurrency()) + 1) {}

void TaskRunner::Start() {
    std::call_once(started_, [this] {
        for (unsigned i = 0; i < count_; ++i) threads_.emplace_back([this] { Worker(); });
    });
}

TaskRunner::~TaskRunner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void TaskRunner::Post(std::function<void()> work) {
    Start();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void TaskRunner::Drain() {
    std::unique_lock lock(mutex_);
    // Work running on this runner must not call Drain: it counts in busy_ itself and would wait
    // for its own end.
    idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void TaskRunner::Worker() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and nothing left
            work = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the removal, so Drain cannot see an empty queue while
            // an item is in hand.
            ++busy_;
        }
        try {
            work();
        } catch (...) {
        }
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        idle_.notify_all();
    }
}

std::vector<std::exception_ptr> TaskRunner::RunAll(const std::vector<std::function<void()>>& jobs, unsigned limit) {
    if (jobs.empty()) return {};
    // Shared with the enlisted workers, which may still be returning after the last job ended.
    auto batch = std::make_shared<Batch>(jobs);
    const unsigned cap = limit == 0 ? Threads() + 1 : limit;
    std::size_t helpers = std::min<std::size_t>(jobs.size(), cap) - 1;
    if (helpers > 0) {
        std::lock_guard lock(mutex_);
        const std::size_t taken = std::min<std::size_t>(busy_ + queue_.size(), Threads());
        const std::size_t idle = Threads() - taken;
        // With 5 idle threads and 8 jobs the cap is 6, so 5 helpers are wanted, but 4 are
        // enlisted; with the caller, five jobs run side by side.
        helpers = std::min(helpers, idle > 0 ? idle - 1 : 0);
    }
    // Post locks mutex_ itself, so the lock above must be released by now.
    for (std::size_t i = 0; i < helpers; ++i) Post([batch] { batch->Work(); });
    // The caller works too, so the batch finishes even with no helper.
    batch->Work();
    std::unique_lock lock(batch->mutex);
    batch->done.wait(lock, [&] { return batch->finished == jobs.size(); });
    return std::move(batch->failures);
}

void TaskRunner::RunAllOrThrowFirst(const std::vector<std::function<void()>>& jobs, unsigned limit) {
    for (auto& failure : RunAll(jobs, limit))
        if (failure) std::rethrow_exception(failure);
}

}  // namespace zelvo
