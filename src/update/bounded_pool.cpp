/*
 * Runs jobs on a few threads that draw indices from a shared counter, and provides a byte budget
 * that blocks jobs until enough is free.
 */
#include "update/bounded_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zelvo {

std::vector<std::exception_ptr> RunBounded(const std::vector<std::function<void()>>& jobs, unsigned limit) {
    std::vector<std::exception_ptr> failures(jobs.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            try {
                jobs[i]();
            } catch (...) {
                // Each index is drawn once, so no two threads write the same slot; one failure
                // does not stop the remaining jobs.
                failures[i] = std::current_exception();
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(std::max(1u, limit), jobs.size());
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();  // the calling thread is one of them
    for (auto& t : pool) t.join();
    return failures;
}

void MemoryBudget::Acquire(std::uint64_t bytes) {
    bytes = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ >= bytes; });
    free_ -= bytes;
}

void MemoryBudget::Release(std::uint64_t bytes) {
    // Capped exactly as in Acquire, so an oversized job returns what it took.
    bytes = std::min(bytes, total_);
    {
        std::lock_guard lock(mutex_);
        free_ += bytes;
    }
    freed_.notify_all();
}

}  // namespace zelvo
