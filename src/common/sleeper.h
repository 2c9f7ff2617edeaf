#pragma once
// Every fixed pause of the program goes through the sleeper of its context, so tests can
// pass one that records the pauses and returns at once.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvo {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Ends every pause now and later at once (the run is being cancelled).
    virtual void Interrupt() {}
};

class RealSleeper final : public Sleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    void Interrupt() override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

// Returns at once and remembers every pause asked for.
class RecordingSleeper final : public Sleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    std::vector<std::chrono::milliseconds> Pauses() const;
    std::chrono::milliseconds Total() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace zelvo
