/*
 * Runs posted work on a fixed set of threads, and batches on one new thread per job. Post queues
 * an item and wakes a worker, which takes it from the front and runs it with the lock released.
 * Drain sleeps until the queue is empty and no item is running. The queue, busy_ and stopping_ are
 * guarded by mutex_.
 */
#include "common/thread_pool.h"

namespace zelvo {

ThreadPool::ThreadPool(unsigned threads) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Worker(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void ThreadPool::Drain() {
    std::unique_lock lock(mutex_);
    // Called from posted work this would never return, since that item itself keeps busy_ above 0.
    idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void ThreadPool::Worker() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and nothing left
            work = std::move(queue_.front());
            queue_.pop_front();
            // Raised under the same lock as the pop, so Drain cannot see an item as neither queued
            // nor running.
            ++busy_;
        }
        try {
            work();
        } catch (...) {
            // Posted work has no caller to report to; a failing listener must not kill the pool.
        }
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        idle_.notify_all();
    }
}

ThreadPool& ThreadPool::Global() {
    // Leaked on purpose: posted reports may still run while static destructors do.
    static ThreadPool* pool = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

std::vector<std::exception_ptr> RunBatch(const std::vector<std::function<void()>>& jobs) {
    std::vector<std::exception_ptr> failures(jobs.size());
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        // The index is copied because i moves on while the thread runs; each job writes only its
        // own slot, so failures needs no lock.
        threads.emplace_back([&, i] {
            try {
                jobs[i]();
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    for (auto& t : threads) t.join();
    return failures;
}

void RunBatchOrThrowFirst(const std::vector<std::function<void()>>& jobs) {
    // When jobs 1 and 3 fail, the failure of 3 is dropped.
    for (auto& failure : RunBatch(jobs))
        if (failure) std::rethrow_exception(failure);
}

}  // namespace zelvo
