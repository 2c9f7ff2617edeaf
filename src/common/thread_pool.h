#pragma once
// The worker-thread pool of the process: progress reports are posted to it one by one,
// and batches of side-by-side work (hash checks, downloads, unpacks) run on their own threads.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo {

class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();  // runs what is queued, then joins
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void Post(std::function<void()> work);
    // Blocks until every item posted before the call has run.
    void Drain();

    static ThreadPool& Global();

private:
    void Worker();
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    unsigned busy_ = 0;
    bool stopping_ = false;
};

// Runs every job at the same time, each on its own thread, and waits until all have ended.
// Returns one entry per job in the given order: null on success, the failure otherwise.
std::vector<std::exception_ptr> RunBatch(const std::vector<std::function<void()>>& jobs);

// RunBatch, then rethrows the failure of the earliest job (in the given order) that failed.
void RunBatchOrThrowFirst(const std::vector<std::function<void()>>& jobs);

}  // namespace zelvo
