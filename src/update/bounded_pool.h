#pragma once
// A small pool for unpacking work: jobs start in the given order on at most `limit` threads
// made for the call, and the call returns when all have ended. Kept behind this one function
// so that the work can be routed through another runner without touching its callers.
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace zelvo {

// One entry per job in the given order: null on success, the failure otherwise.
std::vector<std::exception_ptr> RunBounded(const std::vector<std::function<void()>>& jobs, unsigned limit);

// Bytes of working memory shared by jobs running at the same time. A job asks for its share
// before it starts and returns it when it ends; one larger than the whole budget runs alone.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : total_(bytes), free_(bytes) {}
    void Acquire(std::uint64_t bytes);
    void Release(std::uint64_t bytes);

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    const std::uint64_t total_;
    std::uint64_t free_;
};

}  // namespace zelvo
