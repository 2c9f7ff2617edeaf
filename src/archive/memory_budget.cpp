/*
 * Callers share one pool of bytes: Acquire blocks until its share is free, Release must return the
 * same amount, both capped at the total.
 */
#include "archive/detail/memory_budget.h"

#include <algorithm>

namespace zelvo::archive {

void MemoryBudget::Acquire(std::uint64_t bytes) {
    bytes = std::min(bytes, total_);
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ >= bytes; });
    free_ -= bytes;
}

void MemoryBudget::Release(std::uint64_t bytes) {
    bytes = std::min(bytes, total_);
    {
        std::lock_guard lock(mutex_);
        free_ += bytes;
    }
    freed_.notify_all();
}

}  // namespace zelvo::archive
