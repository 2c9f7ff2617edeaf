#pragma once
// The working memory that unpacking jobs running side by side may hold together.
#include <cstdint>
#include <condition_variable>
#include <mutex>

namespace zelvo::archive {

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

}  // namespace zelvo::archive
