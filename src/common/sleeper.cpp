#include "common/sleeper.h"


namespace zelvo {

void RealSleeper::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [this] { return interrupted_; });
}

void RealSleeper::Interrupt() {
    {
        // Setting the flag under the lock keeps a sleeper from missing the wake-up between its
        // check and its wait.
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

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

}  // namespace zelvo
