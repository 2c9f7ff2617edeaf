#include "common/sleeper.h"

#include <atomic>
#include <thread>

namespace zelvo {
namespace {
std::shared_ptr<Sleeper>& Slot() {
    static std::shared_ptr<Sleeper> slot = std::make_shared<RealSleeper>();
    return slot;
}
std::mutex slotMutex;
}  // namespace

void RealSleeper::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void RecordingSleeper::Sleep(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    pauses_.push_back(duration);
}

std::vector<std::chrono::milliseconds> RecordingSleeper::Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

std::chrono::milliseconds RecordingSleeper::Total() const {
    std::lock_guard lock(mutex_);
    std::chrono::milliseconds total{0};
    for (auto p : pauses_) total += p;
    return total;
}

Sleeper& CurrentSleeper() {
    std::shared_ptr<Sleeper> current;
    {
        std::lock_guard lock(slotMutex);
        current = Slot();
    }
    // The slot keeps the sleeper alive; tests swap it only between runs.
    return *current;
}

void SetSleeper(std::shared_ptr<Sleeper> sleeper) {
    std::lock_guard lock(slotMutex);
    Slot() = sleeper ? std::move(sleeper) : std::make_shared<RealSleeper>();
}

}  // namespace zelvo
