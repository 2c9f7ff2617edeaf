#pragma once
// Decides which byte counts of one transfer are reported. A report per 4 KiB piece would send
// a quarter of a million events for a 1 GiB package, each relayed and then dropped by the
// window; a person sees no difference below a few milliseconds or a few hundred KiB. So a
// transfer reports its first piece, then whenever `bytes` more arrived or `interval` passed
// since the last report, and always its last byte (the caller asks Pending at the end of the body).
#include <chrono>
#include <cstdint>
#include <functional>

namespace zelvo {

struct ProgressPace {
    std::int64_t bytes = 256 * 1024;
    std::chrono::milliseconds interval{10};
};

class ProgressPacer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProgressPacer(ProgressPace pace, Clock clock = &std::chrono::steady_clock::now)
        : pace_(pace), clock_(std::move(clock)) {}

    // Whether a report of `received` bytes is due now; when it is, it counts as made.
    bool Due(std::int64_t received);
    // Whether the transfer's last count still has to be reported (it was not the last one due).
    bool Pending(std::int64_t received) const { return !reported_ || received != lastBytes_; }

private:
    ProgressPace pace_;
    Clock clock_;
    bool reported_ = false;
    std::int64_t lastBytes_ = 0;
    std::chrono::steady_clock::time_point lastTime_{};
};

}  // namespace zelvo
